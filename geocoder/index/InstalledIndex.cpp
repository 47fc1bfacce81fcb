/*
 * Takes the running program's path from /proc/self/exe, drops the file name and then its folder,
 * and appends the index's fixed place, so /usr/bin/x gives /usr/share/marlet/postal-codes.index.
 */
#include "InstalledIndex.h"

#include <unistd.h>

#include <climits>

namespace geocoder {

std::string installedIndexPath()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string path(self, std::size_t(length));
    path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    return path + "/share/marlet/postal-codes.index";
}

} // namespace geocoder
