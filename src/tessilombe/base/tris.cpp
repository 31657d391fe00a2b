/*
 * Scans TRIS for an exact code match, returning a pointer into it.
 */
#include "tessilombe/base/tris.hpp"

namespace tessilombe::base {

const Tri* tri_nomme(std::string_view code) {
    for (const Tri& tri : TRIS)
        if (tri.code == code) return &tri;
    return nullptr;
}

}  // namespace tessilombe::base
