/*
 * Sets or clears one inode flag through a descriptor opened read-only, since an immutable file
 * cannot be opened for writing.
 */
#include "support/attribut_immuable.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ivorel::test {

bool rendre_immuable(const std::filesystem::path& chemin, bool immuable) {
    int fd = open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int attributs = 0;
    bool fait = ioctl(fd, FS_IOC_GETFLAGS, &attributs) == 0;
    if (fait) {
        // The set call replaces all the flags, so the others are carried over.
        attributs = immuable ? (attributs | FS_IMMUTABLE_FL) : (attributs & ~FS_IMMUTABLE_FL);
        fait = ioctl(fd, FS_IOC_SETFLAGS, &attributs) == 0;
    }
    close(fd);
    return fait;
}

}  // namespace ivorel::test
