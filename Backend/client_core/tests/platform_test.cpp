// The client's readers of executables and property lists, and file digests.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstddef>

#include "elf_image.h"
#include "platform/darwin/authorization.h"
#include "platform/darwin/bundle_info.h"
#include "platform/darwin/launchd_channel.h"
#include "platform/darwin/main_bundle.h"
#include "platform/darwin/property_list.h"
#include "platform/darwin/service_management.h"
#include "utils/hash_utils.h"

namespace {

using darwin::executableSectionOfImage;

QString scratch(const QString& name) {
    const QString dir = QString(KESTRAVA_TEST_SCRATCH) + "/client_core_platform_test";
    QDir().mkpath(dir);
    return dir + "/" + name;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(ExecutableSections, DaemonCarriesItsVersionAndJob) {
    const std::optional<QVariantMap> info = darwin::copyInfoDictionaryForUrl(KESTRAVA_DAEMON);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value("CFBundleShortVersionString").toString(), "0.8.30");
    EXPECT_EQ(info->value("CFBundleIdentifier").toString(), "K7ZQ2WXB5D.Kestrava.helper");

    const std::optional<QByteArray> job = darwin::executableSection(KESTRAVA_DAEMON, "__launchd_plist");
    ASSERT_TRUE(job);
    const std::optional<QVariant> plist = darwin::readPropertyList(*job);
    ASSERT_TRUE(plist);
    EXPECT_EQ(plist->toMap().value("Label").toString(), "K7ZQ2WXB5D.Kestrava.helper");
    EXPECT_EQ(plist->toMap().value("KeepAlive"), QVariant(true));
    EXPECT_FALSE(darwin::executableSection(KESTRAVA_DAEMON, "__no_such_section"));
}

// The staged package's own Info.plist, read as a bundle's information.
TEST(ExecutableSections, StagedPackageCarriesTheClientsIdentity) {
    const std::optional<QVariantMap> info = darwin::copyInfoDictionaryForUrl(KESTRAVA_BUNDLE_DIR);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value("CFBundleIdentifier").toString(), "K7ZQ2WXB5D.Kestrava");
    EXPECT_EQ(info->value("CFBundleShortVersionString").toString(), "1.0.32.6");
    EXPECT_EQ(info->value("CFBundleVersion").toString(), "1.0.32.6");
}

TEST(ExecutableSections, FindsNamedSectionsInFilesAndImages) {
    const QByteArray image = elfImage({{"__other", "x"}, {"__info_plist", infoPlist("1.2.3") + '\0' + '\0'}});
    EXPECT_EQ(executableSectionOfImage(image, "__info_plist"), infoPlist("1.2.3"));  // trailing NULs go
    EXPECT_EQ(executableSectionOfImage(image, "__other"), QByteArray("x"));
    EXPECT_FALSE(executableSectionOfImage(image, "__info"));  // names match whole

    writeFile(scratch("tool"), image);
    EXPECT_EQ(darwin::executableSection(scratch("tool"), "__info_plist"), infoPlist("1.2.3"));
    EXPECT_EQ(darwin::copyInfoDictionaryForUrl(scratch("tool"))->value("CFBundleShortVersionString"), "1.2.3");
    EXPECT_FALSE(darwin::copyInfoDictionaryForUrl(scratch("missing")));
    EXPECT_FALSE(darwin::executableSection(QString(KESTRAVA_TEST_SCRATCH), "__info_plist"));  // a folder
}

// Every damaged image reads as "no section", never beyond its bytes.
TEST(ExecutableSections, DamagedImagesHaveNoSections) {
    const QByteArray good = elfImage({{"__info_plist", infoPlist("1.2.3")}});
    ASSERT_TRUE(executableSectionOfImage(good, "__info_plist"));
    Elf64_Ehdr header;
    std::memcpy(&header, good.constData(), sizeof header);
    const quint64 shoff = header.e_shoff;
    auto sectionHeaderAt = [&](int index) { return int(shoff + index * sizeof(Elf64_Shdr)); };
    auto with = [&](int offset, const void* value, int size) {
        QByteArray image = good;
        image.replace(offset, size, QByteArray(static_cast<const char*>(value), size));
        return image;
    };
    const quint64 huge = ~quint64(0) - 4;
    const quint16 many = 0xffff, badEntry = 12, badIndex = 7;
    const quint32 farName = 0x7fffffff;
    const char wrongClass = ELFCLASS32, bigEndian = ELFDATA2MSB;
    const struct {
        const char* name;
        QByteArray image;
    } cases[] = {
        {"empty", {}},
        {"cut inside the header", good.left(20)},
        {"cut inside the section table", good.left(good.size() - 10)},
        {"not ELF", QByteArray("#!/bin/sh\n") + good.mid(10)},
        {"big-endian", with(EI_DATA, &bigEndian, 1)},
        {"32-bit class over 64-bit headers", with(EI_CLASS, &wrongClass, 1)},
        {"section table past the end", with(offsetof(Elf64_Ehdr, e_shoff), &huge, 8)},
        {"too many sections", with(offsetof(Elf64_Ehdr, e_shnum), &many, 2)},
        {"odd section header size", with(offsetof(Elf64_Ehdr, e_shentsize), &badEntry, 2)},
        {"name table index out of range", with(offsetof(Elf64_Ehdr, e_shstrndx), &badIndex, 2)},
        {"section bytes past the end", with(sectionHeaderAt(1) + offsetof(Elf64_Shdr, sh_offset), &huge, 8)},
        {"section size wraps around", with(sectionHeaderAt(1) + offsetof(Elf64_Shdr, sh_size), &huge, 8)},
        {"name offset past the name table", with(sectionHeaderAt(1) + offsetof(Elf64_Shdr, sh_name), &farName, 4)},
        {"name table past the end", with(sectionHeaderAt(2) + offsetof(Elf64_Shdr, sh_offset), &huge, 8)},
    };
    for (const auto& c : cases) EXPECT_FALSE(executableSectionOfImage(c.image, "__info_plist")) << c.name;
}

TEST(PropertyLists, ReadsWhatItWritesAndRefusesTheMalformed) {
    const QVariantMap job{{"Label", "K7ZQ2WXB5D.Kestrava.helper"},
                          {"ProgramArguments", QVariantList{"/Library/PrivilegedHelperTools/x", "a b"}},
                          {"KeepAlive", true},
                          {"RunAtLoad", false},
                          {"ExitTimeOut", qlonglong(-20)},
                          {"Data", QByteArray("\x00\x01\xff", 3)},
                          {"Nested", QVariantMap{{"Key", "<&>"}}}};
    const std::optional<QVariant> back = darwin::readPropertyList(darwin::writePropertyList(job));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toMap(), job);

    auto deep = [](int depth) {
        return "<plist>" + QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth) + "</plist>";
    };
    EXPECT_TRUE(darwin::readPropertyList(deep(30)));
    const struct {
        const char* name;
        QByteArray text;
    } refused[] = {
        {"empty", ""},
        {"not a plist", "<dict><key>a</key><true/></dict>"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>"},
        {"value without key", "<plist><dict><string>a</string></dict></plist>"},
        {"unknown element", "<plist><set/></plist>"},
        {"integer that is none", "<plist><integer>12a</integer></plist>"},
        {"two values", "<plist><true/><false/></plist>"},
        {"unclosed", "<plist><dict><key>a</key><string>b</string>"},
        {"too deep", deep(40)},
    };
    for (const auto& r : refused) EXPECT_FALSE(darwin::readPropertyList(r.text)) << r.name;
}

TEST(MainBundle, IsThePackageAroundTheProgram) {
    EXPECT_EQ(darwin::bundlePathOfExecutable("/Applications/Kestrava.app/Contents/MacOS/Kestrava"),
              "/Applications/Kestrava.app");
    EXPECT_EQ(darwin::bundlePathOfExecutable("/usr/local/bin/tool"), "/usr/local/bin");
    EXPECT_EQ(darwin::mainBundlePath(), KESTRAVA_TEST_BINARY_DIR);
}

TEST(HashUtils, DigestsFilesInBlocksAndComparesWholeDigests) {
    // Larger than one read block, not a multiple of it.
    QByteArray data;
    for (int i = 0; i < 20000; ++i) data += char(i * 7);
    writeFile(scratch("data"), data);
    const QByteArray digest = HashUtils::hashFile(scratch("data"));
    EXPECT_EQ(digest.size(), 32);
    EXPECT_EQ(digest, HashUtils::hashData(data));
    EXPECT_EQ(HashUtils::toHexString(HashUtils::hashData("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(HashUtils::hashFile(scratch("missing")).isEmpty());

    const struct {
        QByteArray a, b;
        bool equal;
    } pairs[] = {{{}, {}, true},
                 {digest, digest, true},
                 {digest, digest.left(31), false},
                 {digest, HashUtils::hashData("abc"), false},
                 {{}, digest, false}};
    for (const auto& p : pairs) EXPECT_EQ(HashUtils::compareHashes(p.a, p.b), p.equal) << p.a.toHex().toStdString();
}

TEST(LaunchdChannel, WordsTravelWholeOrNotAtAll) {
    using darwin::launchd::Words;
    const Words words{"bless", "", "a b\tc", std::string(1000, 'x')};
    EXPECT_EQ(darwin::launchd::decode(darwin::launchd::encode(words)), words);
    EXPECT_EQ(darwin::launchd::decode(""), Words{});
    EXPECT_FALSE(darwin::launchd::decode(std::string("list\0copy", 9)));  // the last word is cut
    EXPECT_FALSE(darwin::launchd::decode(std::string(darwin::launchd::kMaxMessage + 1, '\0')));
}

// Outside the sandbox nothing plays launchd: every request fails as with no
// service, and nothing is created.
TEST(ServiceManagement, WithoutLaunchdEverythingFails) {
    ASSERT_FALSE(QFileInfo::exists(darwin::launchd::kSocketPath));
    int error = 0;
    EXPECT_FALSE(darwin::smJobBless(darwin::kSMDomainSystemLaunchd, "K7ZQ2WXB5D.Kestrava.helper", nullptr, &error));
    EXPECT_EQ(error, darwin::kSMErrorServiceUnavailable);
    error = 0;
    EXPECT_FALSE(darwin::smJobRemove("kSMDomainUserLaunchd", "K7ZQ2WXB5D.Kestrava.helper", nullptr, true, &error));
    EXPECT_EQ(error, darwin::kSMErrorInternalFailure);  // only the system domain exists
    EXPECT_FALSE(darwin::smJobCopyDictionary(darwin::kSMDomainSystemLaunchd, "K7ZQ2WXB5D.Kestrava.helper"));

    darwin::AuthorizationRef authorization = nullptr;
    EXPECT_EQ(darwin::authorizationCreate({{"com.apple.ServiceManagement.blesshelper", 0}}, 19, &authorization),
              darwin::errAuthorizationInternal);
    EXPECT_EQ(authorization, nullptr);
}

}  // namespace
