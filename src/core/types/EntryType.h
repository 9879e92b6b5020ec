#pragma once

// What a directory listing includes, combined in a KaFlagSet.
enum class EntryType : int {
    Files = 1,       // entries that are not directories
    Directories = 2, // directories
};
