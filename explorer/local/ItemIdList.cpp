/*
 * Builds, walks and checks item-id lists held as malloc'd byte blocks. Each list is a run of ids,
 * each led by its 2-byte size, ended by a zero size. Every walk steps from one id to the next by
 * adding its size and stops at the zero field, so all readers here need a terminated list. The
 * constructors allocate with calloc, which leaves the final two bytes zero. Bytes from outside
 * pass through ItemIdListFromUntrustedBytes, which checks them before anything walks them.
 */
#include "explorer/local/ItemIdList.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr std::size_t kSizeField = sizeof(std::uint16_t);

// memcpy rather than a uint16_t cast, because an id starts at any byte offset and its size field
// may be unaligned.
std::uint16_t ReadSize(const unsigned char *at)
{
    std::uint16_t size;
    std::memcpy(&size, at, kSizeField);
    return size;
}

void WriteSize(unsigned char *at, std::uint16_t size)
{
    std::memcpy(at, &size, kSizeField);
}

// The bytes of list's ids without the terminator.
std::size_t IdBytes(const ItemIdList *list)
{
    // E.g. one id of size 7: the list size is 9, and 7 of those bytes are ids.
    const std::size_t size = GetItemIdListSize(list);
    return size ? size - kSizeField : 0;
}
} // namespace

ItemIdList *AllocItemIdList(std::size_t size)
{
    if (size == 0)
        return nullptr;
    // calloc zeroes the block, so AllocItemIdList(2) already is the empty list, a lone terminator.
    return static_cast<ItemIdList *>(std::calloc(1, size));
}

std::size_t GetItemIdListSize(const ItemIdList *list)
{
    if (!list)
        return 0;
    std::size_t size = 0;
    // E.g. ids of sizes 7 and 5 sum to 12, plus 2 for the terminator gives 14.
    for (const ItemIdList *id = list; ItemIdSize(id) != 0; id = NextItemId(id))
        size += ItemIdSize(id);
    return size + kSizeField;
}

const ItemIdList *NextItemId(const ItemIdList *id)
{
    if (!id)
        return nullptr;
    // ItemIdList is unsigned char, so the addition steps in bytes.
    return id + ItemIdSize(id);
}

std::uint16_t ItemIdSize(const ItemIdList *id)
{
    return id ? ReadSize(id) : 0;
}

bool IsSameItemId(const ItemIdList *a, const ItemIdList *b)
{
    if (!a || !b)
        return false;
    const std::uint16_t size = ItemIdSize(a);
    // The compare covers the size field as well as the name; two terminators compare equal.
    return size == ItemIdSize(b) && std::memcmp(a, b, size) == 0;
}

ItemIdList *ConcatItemIdLists(const ItemIdList *first, const ItemIdList *second)
{
    const std::size_t firstBytes = IdBytes(first);
    const std::size_t secondBytes = IdBytes(second);
    // E.g. ids of 7 and 5 bytes: a 14-byte block, first copied to 0, second to 7, and bytes 12 and
    // 13 left zero.
    ItemIdList *list = AllocItemIdList(firstBytes + secondBytes + kSizeField);
    if (!list)
        return nullptr;
    if (firstBytes)
        std::memcpy(list, first, firstBytes);
    if (secondBytes)
        std::memcpy(list + firstBytes, second, secondBytes);
    // The terminator is already zero.
    return list;
}

bool FreeItemIdList(ItemIdList *list)
{
    if (!list)
        return false;
    std::free(list);
    return true;
}

QByteArray ItemIdBytes(const ItemIdList *id)
{
    const std::uint16_t size = ItemIdSize(id);
    if (size <= kSizeField)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(id + kSizeField), size - kSizeField);
}

ItemIdList *CreateItemId(const QByteArray &bytes)
{
    const std::size_t idSize = kSizeField + std::size_t(bytes.size());
    // The size field holds at most 0xFFFF, so a name may take at most 65533 bytes.
    if (idSize > 0xFFFF)
        return nullptr;
    ItemIdList *list = AllocItemIdList(idSize + kSizeField);
    if (!list)
        return nullptr;
    // E.g. "usr" gives size 5 and a 7-byte block with the terminator.
    WriteSize(list, std::uint16_t(idSize));
    std::memcpy(list + kSizeField, bytes.constData(), std::size_t(bytes.size()));
    return list;
}

ItemIdList *ItemIdListFromUntrustedBytes(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const std::size_t length = std::size_t(bytes.size());
    std::size_t offset = 0;
    bool first = true;
    for (;;) {
        // offset never passes length, because each size was checked against the bytes left, so
        // this subtraction does not wrap.
        if (length - offset < kSizeField)
            return nullptr; // no terminator
        const std::uint16_t size = ReadSize(data + offset);
        if (size == 0)
            break;
        // A size of 2 or less holds no name (0 already ended the walk); a size reaching past the
        // data would walk off the buffer.
        if (size <= kSizeField || size > length - offset)
            return nullptr;
        const QByteArray name(reinterpret_cast<const char *>(data + offset + kSizeField), size - kSizeField);
        if (name.contains('\0'))
            return nullptr;
        if (first ? !name.startsWith('/')
                  : (name.contains('/') || name == "." || name == ".."))
            return nullptr;
        first = false;
        offset += size;
    }
    // Only the bytes up to the terminator are copied and calloc supplies a new terminator: ids of
    // 7 and 5 bytes give offset 12 and a 14-byte list.
    ItemIdList *list = AllocItemIdList(offset + kSizeField);
    if (list && offset)
        std::memcpy(list, data, offset);
    return list;
}

QByteArray ItemIdListBytes(const ItemIdList *list)
{
    return QByteArray(reinterpret_cast<const char *>(list), qsizetype(GetItemIdListSize(list)));
}

QByteArray PathFromItemIdList(const ItemIdList *list)
{
    QByteArray path;
    if (!list)
        return path;
    for (const ItemIdList *id = list; ItemIdSize(id) != 0; id = NextItemId(id)) {
        const QByteArray name = ItemIdBytes(id);
        if (path.isEmpty())
            path = name;
        else {
            // The "/" place already ends in a slash: "/" then "usr" gives "/usr", not "//usr".
            if (!path.endsWith('/'))
                path += '/';
            path += name;
        }
    }
    return path;
}
