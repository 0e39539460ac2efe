// SPDX-License-Identifier: MIT
#include "filesys/platform/LexicalPath.h"

#include <vector>

namespace FileSys::Platform {
namespace {

// Applies the components of `path` to those already in the list, so a ".." here can remove one
// that an earlier call pushed. The views point into the caller's text, which must outlive the
// list.
void foldInto(std::vector<std::string_view>& components, std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component == "..") {
            if (!components.empty()) components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
}

}  // namespace

std::string resolveLexically(std::string_view base, std::string_view path) {
    if (path.empty()) return {};
    std::vector<std::string_view> components;
    // `base` goes in first so that `path` can climb out of it: "/a/b" with "../c/" leaves a, then
    // a and c, giving "/a/c/".
    if (path.front() != '/') foldInto(components, base);
    foldInto(components, path);

    std::size_t length = components.empty() ? 1 : 0;
    for (const auto& component : components) length += component.size() + 1;
    std::string result;
    result.reserve(length + 1);
    for (const auto& component : components) {
        result += '/';
        result += component;
    }
    // With no components left, the root's single "/" comes from here.
    if (result.empty() || path.back() == '/') result += '/';
    return result;
}

}  // namespace FileSys::Platform
