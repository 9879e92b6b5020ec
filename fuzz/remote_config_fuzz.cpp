// The remote object's configuration readers on any input: a layer file as found on disk,
// and the live-sync text that a peer broadcasts. A layer that is read is an object and
// written back reads again as an object; a live-sync text that is applied leaves a user
// layer on disk that the next start reads back.
//
// Input: one byte choosing the reader (even: layer file, odd: live-sync text), then the
// file's bytes or the text.

#include "core/types/KaJsonDocument.h"
#include "ipc/RegistryTable.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"
#include "remote/KaRemoteObject.h"

#include "support/FuzzCheck.h"
#include "support/KaShmTestPrefix.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

KaString fuzzDomain() {
    return KaString("kfzrc") + KaString::number(static_cast<int>(getpid()));
}

std::filesystem::path& workingFolder() {
    static std::filesystem::path folder;
    return folder;
}

// Everything the object made in /dev/shm, and its configuration folder.
void cleanUp() {
    const KaString domain = fuzzDomain();
    for (const KaJsonValue& row : ka::ipc::detail::RegistryTable::snapshot(domain))
        shm_unlink(ka::ipc::detail::ShmNamePrefix::systemName(row.objectValue().at("shmName").stringValue()).c_str());
    for (const KaString& name : {ka::ipc::detail::make_shm_name(domain, "__ka_ipc__", "__registryChanged__"),
                                 ka::ipc::detail::RegistryTable::tableName(domain),
                                 ka::ipc::detail::SubscribersRegistryTable::tableName(domain)})
        shm_unlink(ka::ipc::detail::ShmNamePrefix::systemName(name).c_str());
    std::error_code error;
    if (!workingFolder().empty())
        std::filesystem::remove_all(workingFolder(), error);
}

struct Objects {
    Objects() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ka_fuzz_config_XXXXXX").string();
        KALYX_FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        workingFolder() = pattern;
        std::filesystem::current_path(pattern);
        std::atexit(&cleanUp);
        object = new KaRemoteObject(fuzzDomain(), "ns", "obj");
    }
    KaRemoteObject* object = nullptr; // never destroyed: its rows are unlinked at exit
};

Objects& objects() {
    static auto* made = new Objects;
    return *made;
}

void checkLayerFile(const std::string& bytes) {
    const KaString path = KaString((workingFolder() / "layer.json").string());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    KaJsonDocument layer;
    if (!KaRemoteObject::readDocFile_(path, layer))
        return;
    KALYX_FUZZ_CHECK(layer.root().isObject());
    KaMap<KaString, bool> touched;
    KaRemoteObject::stripTouchedMetaFromDoc_(layer, &touched);
    KaRemoteObject::collectLeafConfigPaths_(layer.root(), KaString(), touched);
    const KaString copy = KaString((workingFolder() / "copy.json").string());
    KALYX_FUZZ_CHECK(KaRemoteObject::writeDocFile_(layer, copy, true));
    KaJsonDocument again;
    KALYX_FUZZ_CHECK(KaRemoteObject::readDocFile_(copy, again));
    KALYX_FUZZ_CHECK(again.root().isObject());
}

void checkLiveSync(const std::string& text) {
    KaRemoteObject& object = *objects().object;
    object.applyRemoteConfig(1, KaString(text));
    KaJsonDocument saved;
    if (std::filesystem::exists(std::string(object.userConfigPath())))
        KALYX_FUZZ_CHECK(KaRemoteObject::readDocFile_(object.userConfigPath(), saved));
    object.mergedConfig();
}

} // namespace

// Every object under a name prefix of this process's own, all removed at exit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalyx::test::ShmTestPrefix::claim();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    objects();
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        checkLayerFile(bytes);
    else
        checkLiveSync(bytes);
    return 0;
}
