#pragma once

#include "core/types/KaString.h"

namespace ka::ipc::detail {

// Every domain has one inter-process signal of one u64, object "__ka_ipc__", name
// "__registryChanged__". Processes publish their monotonic time in milliseconds on it
// whenever they register something and once a second while they hold registry rows;
// followers subscribe and take a new registry snapshot when it fires.
const KaString& registryEventsObjectName_();
const KaString& registryEventsSignalName_();

// Publishes a change of the domain's registry. The first call for a domain creates the
// process's notifier (and so the change signal's own registry row), which lives for the
// rest of the process. Never throws; a failure costs only this one publication.
void notifyRegistryChangedBestEffort_(const KaString& domain) noexcept;

} // namespace ka::ipc::detail
