#pragma once

namespace ka::ipc::detail {

// What an object is to the process that opens it; it decides the mode an object is made
// with and whose objects the process takes. Every account of a domain writes its tables;
// a process's own objects are trusted only when they belong to its own account or to
// root; and a process run by root serves every account of the machine.
enum class ShmRole {
    // A signal or queue of the process's own: one it publishes or subscribes to, a queue it
    // serves or consumes. Made with the process's creation mode. Taken when it belongs to
    // this account or root; a root process takes the name over from another account.
    Own,
    // As Own, for an object whose writers are trusted with what it says: a caller's response
    // queue, which only its own account and root may answer into. Made owner-only (0600)
    // whatever the creation mode, so that no other account ever holds it open for writing.
    OwnPrivate,
    // Another process's object that this process writes into or reads: a server's request
    // queue and signals (for its client), a caller's response queue (for the server). Taken
    // when it belongs to this account or root, and by a root process whoever owns it (the
    // caller of another account it serves, or a user's agent it watches: root never takes
    // such a name over).
    Peer,
    // The domain's registry, subscribers and applications tables and its change signal,
    // which every account of the domain writes: made readable and writable by every
    // account and taken whoever made them, their content checked as outside input. A root
    // process takes over one that another account made closed to the others.
    Directory,
};

} // namespace ka::ipc::detail
