#pragma once

#include <elf.h>

#include <QByteArray>

#include <cstring>
#include <utility>
#include <vector>

// A small 64-bit ELF image with the named sections and nothing else:
// header, section name table, the sections' bytes, then the section headers.
inline QByteArray elfImage(const std::vector<std::pair<QByteArray, QByteArray>>& sections) {
    QByteArray names(1, '\0');
    std::vector<Elf64_Shdr> headers(1);  // the null section
    QByteArray body;
    const quint64 bodyStart = sizeof(Elf64_Ehdr);
    for (const auto& [name, bytes] : sections) {
        Elf64_Shdr header{};
        header.sh_name = static_cast<Elf64_Word>(names.size());
        header.sh_type = SHT_PROGBITS;
        header.sh_offset = bodyStart + body.size();
        header.sh_size = bytes.size();
        names += name + '\0';
        body += bytes;
        headers.push_back(header);
    }
    names += QByteArray(".shstrtab") + '\0';
    Elf64_Shdr nameHeader{};
    nameHeader.sh_name = static_cast<Elf64_Word>(names.size() - 10);
    nameHeader.sh_type = SHT_STRTAB;
    nameHeader.sh_offset = bodyStart + body.size();
    nameHeader.sh_size = names.size();
    body += names;
    headers.push_back(nameHeader);

    Elf64_Ehdr elf{};
    std::memcpy(elf.e_ident, ELFMAG, SELFMAG);
    elf.e_ident[EI_CLASS] = ELFCLASS64;
    elf.e_ident[EI_DATA] = ELFDATA2LSB;
    elf.e_ident[EI_VERSION] = EV_CURRENT;
    elf.e_type = ET_EXEC;
    elf.e_machine = EM_X86_64;
    elf.e_version = EV_CURRENT;
    elf.e_ehsize = sizeof(Elf64_Ehdr);
    elf.e_shentsize = sizeof(Elf64_Shdr);
    elf.e_shnum = static_cast<Elf64_Half>(headers.size());
    elf.e_shstrndx = static_cast<Elf64_Half>(headers.size() - 1);
    elf.e_shoff = bodyStart + body.size();

    QByteArray image(reinterpret_cast<const char*>(&elf), sizeof elf);
    image += body;
    image += QByteArray(reinterpret_cast<const char*>(headers.data()), int(headers.size() * sizeof(Elf64_Shdr)));
    return image;
}

// An information list with this short version.
inline QByteArray infoPlist(const QByteArray& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
           version + "</string>\n</dict>\n</plist>\n";
}
