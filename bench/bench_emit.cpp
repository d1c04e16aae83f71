// SPDX-License-Identifier: MIT
// Writes the given number of bytes ("a") to standard output as fast as it can: the command whose
// large output the runner and its floor read.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main(int argc, char *argv[])
{
    long long remaining = argc > 1 ? std::atoll(argv[1]) : 0;
    static char chunk[1 << 16];
    std::memset(chunk, 'a', sizeof chunk);
    while (remaining > 0) {
        const auto size = remaining < static_cast<long long>(sizeof chunk) ? std::size_t(remaining)
                                                                           : sizeof chunk;
        const ssize_t n = ::write(1, chunk, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        remaining -= n;
    }
    return 0;
}
