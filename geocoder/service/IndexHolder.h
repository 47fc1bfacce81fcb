#pragma once
// The index the service answers from, replaced whole when a rebuilt one is loaded. Each request
// takes its own share of the index it starts with, so a reload never pulls an index from under
// a request, and the old one goes when its last request is done.

#include "Expected.h"
#include "PostalIndex.h"

#include <memory>
#include <string>

namespace geocoder::service {

// The index in the file, ready to share; why not when the file cannot be used.
Expected<std::shared_ptr<const PostalIndex>> loadIndex(const std::string &path);

class IndexHolder {
public:
    explicit IndexHolder(std::shared_ptr<const PostalIndex> index) : index_(std::move(index)) {}

    // From any thread.
    std::shared_ptr<const PostalIndex> current() const { return std::atomic_load(&index_); }

    // Loads the file again and answers from it from the next request on; on failure the index in
    // use stays, and the reason comes back. The number of places of the new index.
    Expected<std::size_t> reload(const std::string &path)
    {
        Expected<std::shared_ptr<const PostalIndex>> loaded = loadIndex(path);
        if (!loaded)
            return failure(loaded.error());
        const std::size_t places = (*loaded)->size();
        std::atomic_store(&index_, std::move(*loaded));
        return places;
    }

private:
    std::shared_ptr<const PostalIndex> index_;
};

inline Expected<std::shared_ptr<const PostalIndex>> loadIndex(const std::string &path)
{
    std::string error;
    std::unique_ptr<PostalIndex> index = PostalIndex::open(path, &error);
    if (!index)
        return failure(error);
    return std::shared_ptr<const PostalIndex>(std::move(index));
}

} // namespace geocoder::service
