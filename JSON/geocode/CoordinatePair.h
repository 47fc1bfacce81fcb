#pragma once

#include <QString>

namespace marlet {

// One coordinate pair exactly as typed or read: never trimmed, never checked as numbers.
struct CoordinatePair {
    QString latitude;
    QString longitude;
};

} // namespace marlet
