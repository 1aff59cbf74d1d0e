// SPDX-License-Identifier: MIT
#include "BindCapability.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace wrenlow {

namespace {

// Finds out whether the process can bind low ports and, if the program file grants that right but
// the process lacks it, what stands in the way. bindCapability() asks about the process first,
// then the file, and looks for an obstacle only when the two disagree. The obstacles are tested in
// a fixed order and the first match is returned, so a later one may apply as well.
constexpr std::uint32_t kBindBit = 1U << CAP_NET_BIND_SERVICE; // in the first 32 capabilities

// Bytes 00 04 00 00 give 0x400, which is 1 << 10, the bit for CAP_NET_BIND_SERVICE.
std::uint32_t littleEndian(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
        | std::uint32_t(bytes[3]) << 24;
}

// The file's permitted set, as setcap wrote it into security.capability.
bool fileGrantsBind(const QByteArray& path)
{
    unsigned char data[sizeof(vfs_ns_cap_data)] = {};
    const ssize_t size = ::getxattr(path.constData(), "security.capability", data, sizeof data);
    // The cast keeps the comparison signed: getxattr returns -1 on failure, which as an unsigned
    // number would pass for a long attribute.
    if (size < static_cast<ssize_t>(2 * sizeof(std::uint32_t)))
        return false;
    const std::uint32_t revision = littleEndian(data) & VFS_CAP_REVISION_MASK;
    if (revision != VFS_CAP_REVISION_1 && revision != VFS_CAP_REVISION_2 && revision != VFS_CAP_REVISION_3)
        return false;
    return (littleEndian(data + sizeof(std::uint32_t)) & kBindBit) != 0;
}

bool processHoldsBind()
{
    // Version 3 splits each set into two 32-bit halves, so the kernel fills two structures; pid 0
    // means the caller.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[2] = {};
    if (::syscall(SYS_capget, &header, sets) != 0)
        return false;
    return (sets[0].effective & kBindBit) != 0;
}

} // namespace

BindCapability bindCapability(const QString& program)
{
    if (processHoldsBind())
        return BindCapability::InEffect;
    const QByteArray path = program.toLocal8Bit();
    if (program.isEmpty() || !fileGrantsBind(path))
        return BindCapability::NotOnFile;
    struct statvfs mount {};
    if (::statvfs(path.constData(), &mount) == 0 && (mount.f_flag & ST_NOSUID) != 0)
        return BindCapability::BlockedByNoSuid;
    if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1)
        return BindCapability::BlockedByNoNewPrivs;
    // Only 0 means the capability is absent from the set; -1, a failed call, falls through to
    // Blocked.
    if (::prctl(PR_CAPBSET_READ, CAP_NET_BIND_SERVICE, 0, 0, 0) == 0)
        return BindCapability::BlockedByBoundingSet;
    return BindCapability::Blocked;
}

} // namespace wrenlow
