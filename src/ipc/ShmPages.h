#pragma once

#include "core/types/KaString.h"
#include "ipc/ShmNoSpace.h"

#include <cstddef>

namespace ka::ipc::detail {

// A shared object's pages reserved before anything is written into it. A tmpfs (what
// /dev/shm is) gives an object a page only when the page is first touched, and a touch it
// has no room for is a bus error: any account can fill /dev/shm, which has no limit per
// account. With every page reserved when the object is made (fallocate), a full /dev/shm
// is an error of the making, said with the object's name, and no later write into the
// object can meet a page it does not have.
class ShmPages {
public:
    // Sizes an object of this process's (fresh, or one it makes whole) to `size` bytes
    // with every page reserved. Throws ShmNoSpace when /dev/shm has no room for them, and
    // std::runtime_error naming the object for any other failure. On a file system that
    // cannot reserve pages the object is only sized. systemName names the object in the
    // texts: the name it is made for, not a private name it is made under.
    static void reserve(int fd, std::size_t size, const KaString& systemName,
                        ShmNoSpace::Step step = ShmNoSpace::Step::Made);

    // Reserves the pages an existing object (another process's, perhaps another
    // account's) has not had yet, up to `size`, its size kept. Throws ShmNoSpace when it
    // has such pages and /dev/shm has no room for them; any other failure leaves the
    // object as it is (every mapping of it is guarded).
    static void reserveExisting(int fd, std::size_t size, const KaString& systemName,
                                ShmNoSpace::Step step = ShmNoSpace::Step::Used);
};

} // namespace ka::ipc::detail
