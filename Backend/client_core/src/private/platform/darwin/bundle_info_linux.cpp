#include "bundle_info.h"

#include <elf.h>

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <functional>

#include "platform/darwin/property_list.h"

namespace darwin {

namespace {

// Reads size bytes at offset, or nothing when they are not all there.
using ReadAt = std::function<std::optional<QByteArray>(quint64 offset, quint64 size)>;

constexpr quint64 kMaxSection = 1024 * 1024;

template <class Ehdr, class Shdr>
std::optional<QByteArray> findSection(const ReadAt& read, const QByteArray& name) {
    const std::optional<QByteArray> headerBytes = read(0, sizeof(Ehdr));
    if (!headerBytes) return std::nullopt;
    Ehdr header;
    std::memcpy(&header, headerBytes->constData(), sizeof header);
    if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum)
        return std::nullopt;
    const quint64 tableSize = quint64(header.e_shnum) * sizeof(Shdr);
    const std::optional<QByteArray> table = read(header.e_shoff, tableSize);
    if (!table) return std::nullopt;
    auto sectionAt = [&](quint64 index) {
        Shdr section;
        std::memcpy(&section, table->constData() + index * sizeof(Shdr), sizeof section);
        return section;
    };
    const Shdr names = sectionAt(header.e_shstrndx);
    if (names.sh_type == SHT_NOBITS || names.sh_size > kMaxSection) return std::nullopt;
    const std::optional<QByteArray> nameTable = read(names.sh_offset, names.sh_size);
    if (!nameTable) return std::nullopt;
    for (quint64 i = 0; i < header.e_shnum; ++i) {
        const Shdr section = sectionAt(i);
        if (section.sh_name >= quint64(nameTable->size())) continue;
        const char* start = nameTable->constData() + section.sh_name;
        const size_t room = size_t(nameTable->size()) - section.sh_name;
        if (QByteArray(start, int(strnlen(start, room))) != name) continue;
        if (section.sh_type == SHT_NOBITS || section.sh_size > kMaxSection) return std::nullopt;
        std::optional<QByteArray> bytes = read(section.sh_offset, section.sh_size);
        if (!bytes) return std::nullopt;
        while (bytes->endsWith('\0')) bytes->chop(1);
        return bytes;
    }
    return std::nullopt;
}

std::optional<QByteArray> sectionOf(const ReadAt& read, const QByteArray& name) {
    const std::optional<QByteArray> ident = read(0, EI_NIDENT);
    if (!ident || std::memcmp(ident->constData(), ELFMAG, SELFMAG) != 0) return std::nullopt;
    // Only the machine's own byte order: the daemon is built for it.
    if ((*ident)[EI_DATA] != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB))
        return std::nullopt;
    if ((*ident)[EI_CLASS] == ELFCLASS64) return findSection<Elf64_Ehdr, Elf64_Shdr>(read, name);
    if ((*ident)[EI_CLASS] == ELFCLASS32) return findSection<Elf32_Ehdr, Elf32_Shdr>(read, name);
    return std::nullopt;
}

std::optional<QVariantMap> dictionaryOf(const std::optional<QByteArray>& xml) {
    if (!xml) return std::nullopt;
    const std::optional<QVariant> value = readPropertyList(*xml);
    if (!value || value->type() != QVariant::Map) return std::nullopt;
    return value->toMap();
}

}  // namespace

std::optional<QByteArray> executableSectionOfImage(const QByteArray& image, const QByteArray& name) {
    const ReadAt read = [&image](quint64 offset, quint64 size) -> std::optional<QByteArray> {
        const quint64 length = quint64(image.size());
        if (offset > length || size > length - offset) return std::nullopt;
        return image.mid(int(offset), int(size));
    };
    return sectionOf(read, name);
}

std::optional<QByteArray> executableSection(const QString& path, const QByteArray& name) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    const ReadAt read = [&file](quint64 offset, quint64 size) -> std::optional<QByteArray> {
        const quint64 length = quint64(file.size());
        if (offset > length || size > length - offset || !file.seek(qint64(offset))) return std::nullopt;
        QByteArray bytes = file.read(qint64(size));
        if (quint64(bytes.size()) != size) return std::nullopt;
        return bytes;
    };
    return sectionOf(read, name);
}

std::optional<QVariantMap> copyInfoDictionaryForUrl(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) {
        QFile file(path + "/Contents/Info.plist");
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return dictionaryOf(file.read(kMaxSection));
    }
    return dictionaryOf(executableSection(path, "__info_plist"));
}

}  // namespace darwin
