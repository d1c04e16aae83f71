// SPDX-License-Identifier: MIT
#include "KeeperProtocol.h"

#include <cstdint>
#include <cstring>

namespace Keeper {

namespace {

// The four bytes that open every run report; fromReport turns away any bytes that do not start
// with them.
constexpr char reportMagic[4] = { 'C', 'V', 'K', '1' };

// One bit per Outcome flag, all kept in the header's single flags byte: a run that timed out and
// had its output cut sends 1 | 2 = 3.
enum ReportFlag : std::uint8_t { timedOutFlag = 1, outputCutFlag = 2, cancelledFlag = 4 };

// Sent as its raw bytes in this machine's layout, so the keeper and the application must be built
// with the same one; the output bytes follow it directly.
struct ReportHeader
{
    char magic[4];
    std::int32_t exitCode;
    std::uint8_t flags;
    std::uint8_t reserved[3];
    std::uint64_t outputSize;
};

constexpr char startedMagic[4] = { 'C', 'V', 'K', 'S' };

struct StartedHeader
{
    char magic[4];
    std::int32_t pid;
};

} // namespace

std::string startedReport(pid_t pid)
{
    StartedHeader header {};
    std::memcpy(header.magic, startedMagic, sizeof startedMagic);
    header.pid = std::int32_t(pid);
    return std::string(reinterpret_cast<const char *>(&header), sizeof header);
}

std::string report(const Runner::Outcome &outcome)
{
    ReportHeader header {};
    std::memcpy(header.magic, reportMagic, sizeof reportMagic);
    header.exitCode = outcome.exitCode;
    header.flags = std::uint8_t((outcome.timedOut ? timedOutFlag : 0)
        | (outcome.outputCut ? outputCutFlag : 0) | (outcome.cancelled ? cancelledFlag : 0));
    header.outputSize = std::uint64_t(outcome.output.size());
    return std::string(reinterpret_cast<const char *>(&header), sizeof header) + outcome.output;
}

// Until a whole header with the right magic is at the front, nothing is taken off the bytes, so
// the caller can try again as more arrive.
std::optional<pid_t> takeStartedReport(std::string &bytes)
{
    StartedHeader header {};
    if (bytes.size() < sizeof header)
        return std::nullopt;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.magic, startedMagic, sizeof startedMagic) != 0)
        return std::nullopt;
    bytes.erase(0, sizeof header);
    return pid_t(header.pid);
}

std::optional<Runner::Outcome> fromReport(std::string_view bytes)
{
    ReportHeader header {};
    if (bytes.size() < sizeof header)
        return std::nullopt;
    std::memcpy(&header, bytes.data(), sizeof header);
    // The sizes must agree exactly: a header saying 10 followed by 9 or 11 bytes is no report, so
    // a short read is never taken as a whole one.
    if (std::memcmp(header.magic, reportMagic, sizeof reportMagic) != 0
        || header.outputSize != std::uint64_t(bytes.size() - sizeof header))
        return std::nullopt;
    Runner::Outcome outcome;
    outcome.exitCode = header.exitCode;
    outcome.output = std::string(bytes.substr(sizeof header));
    outcome.timedOut = header.flags & timedOutFlag;
    outcome.outputCut = header.flags & outputCutFlag;
    outcome.cancelled = header.flags & cancelledFlag;
    return outcome;
}

} // namespace Keeper
