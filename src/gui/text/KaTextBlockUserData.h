#pragma once

// Base of the per-block data a highlighter keeps; a block owns it through a shared
// reference, so copies of a block share one object.
class KaTextBlockUserData {
public:
    KaTextBlockUserData() = default;
    virtual ~KaTextBlockUserData() = default;

    KaTextBlockUserData(const KaTextBlockUserData&) = delete;
    KaTextBlockUserData& operator=(const KaTextBlockUserData&) = delete;
};
