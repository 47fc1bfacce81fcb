/*
 * Fills a map from two-letter codes to country names out of the iso-codes JSON list. The whole
 * file is read and parsed into a yajl tree, and each entry with both a code and a name is copied
 * into the caller's map, replacing an equal code already there.
 */
#include "CountryNames.h"

#include <yajl/yajl_tree.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace geocoder {

namespace {

const char *member(yajl_val object, const char *key)
{
    const char *path[] = {key, nullptr};
    yajl_val v = yajl_tree_get(object, path, yajl_t_string);
    // An absent member and one that is not a string both give null. The text belongs to the tree,
    // so callers copy it while the tree lives.
    return v ? YAJL_GET_STRING(v) : nullptr;
}

} // namespace

bool loadCountryNames(const std::string &path, std::map<std::string, std::string> *names, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno) + " (the country names come from the iso-codes package)";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    char message[256] = {};
    std::unique_ptr<yajl_val_s, void (*)(yajl_val)> root(
        yajl_tree_parse(text.str().c_str(), message, sizeof message), &yajl_tree_free);
    const char *listPath[] = {"3166-1", nullptr};
    yajl_val list = root ? yajl_tree_get(root.get(), listPath, yajl_t_array) : nullptr;
    if (!list) {
        *error = path + ": not the ISO 3166-1 list of iso-codes" +
                 (root ? std::string() : std::string(" (") + message + ")");
        return false;
    }
    for (std::size_t i = 0; i < YAJL_GET_ARRAY(list)->len; ++i) {
        yajl_val country = YAJL_GET_ARRAY(list)->values[i];
        const char *code = member(country, "alpha_2");
        const char *name = member(country, "common_name");
        // The everyday name wins where the list has one; the formal name is the fallback.
        if (!name)
            name = member(country, "name");
        if (code && name)
            (*names)[code] = name;
    }
    if (names->empty()) {
        *error = path + ": no countries in it";
        return false;
    }
    return true;
}

} // namespace geocoder
