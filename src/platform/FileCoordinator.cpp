#include "platform/FileCoordinator.h"

#include "platform/FileSystem.h"
#include "platform/ItemReplacement.h"

#include <map>
#include <mutex>

struct FileCoordinator::Access::Entry
{
    QString path;
    std::recursive_mutex mutex;
};

namespace {

// The entries of the paths someone holds or waits for; an entry goes when
// its last user lets go of it.
struct Registry
{
    std::mutex mutex;
    std::map<QString, std::weak_ptr<FileCoordinator::Access::Entry>> entries;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

FileCoordinator::Access::Access(std::vector<std::shared_ptr<Entry>> entries)
    : m_entries(std::move(entries))
{
}

FileCoordinator::Access::Access(Access &&other) noexcept
    : m_entries(std::move(other.m_entries))
{
    other.m_entries.clear();
}

FileCoordinator::Access::~Access()
{
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry)
        (*entry)->mutex.unlock();
    if (m_entries.empty())
        return;
    Registry &shared = registry();
    std::lock_guard lock(shared.mutex);
    std::vector<QString> paths;
    for (const std::shared_ptr<Entry> &entry : m_entries)
        paths.push_back(entry->path);
    m_entries.clear();
    for (const QString &path : paths) {
        const auto found = shared.entries.find(path);
        if (found != shared.entries.end() && found->second.expired())
            shared.entries.erase(found);
    }
}

FileCoordinator::Access FileCoordinator::access(const QStringList &paths)
{
    // std::map keeps the resolved paths sorted and unique: the fixed order.
    std::map<QString, std::shared_ptr<Access::Entry>> wanted;
    for (const QString &path : paths) {
        // A link that leads nowhere yet still shares the lock of the file
        // that writing it would create.
        const FileResult<QString> resolved = ItemReplacement::resolvedDestination(path);
        wanted.emplace(resolved ? *resolved : FileSystem::resolvedPath(path), nullptr);
    }
    {
        Registry &shared = registry();
        std::lock_guard lock(shared.mutex);
        for (auto &[path, entry] : wanted) {
            std::weak_ptr<Access::Entry> &known = shared.entries[path];
            entry = known.lock();
            if (!entry) {
                entry = std::make_shared<Access::Entry>();
                entry->path = path;
                known = entry;
            }
        }
    }
    std::vector<std::shared_ptr<Access::Entry>> held;
    for (auto &[path, entry] : wanted) {
        entry->mutex.lock();
        held.push_back(entry);
    }
    return Access(std::move(held));
}
