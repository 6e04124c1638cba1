#include "NameList.h"

#include <cstring>
#include <string_view>

int WriteNameList(const std::vector<std::string>& names, char* buffer, int size)
{
    if (buffer == nullptr || size < 1)
        return -1;

    const std::size_t capacity = static_cast<std::size_t>(size);
    std::size_t used = 0;
    for (const std::string& name : names) {
        // A NUL inside the string would end the name early for every reader.
        const std::string_view text(name.c_str());
        if (text.empty())
            continue;
        // The name, its NUL and the final NUL of the list must all fit.
        if (text.size() + 2 > capacity - used)
            break;
        std::memcpy(buffer + used, text.data(), text.size());
        used += text.size();
        buffer[used++] = '\0';
    }
    buffer[used++] = '\0';
    return static_cast<int>(used);
}
