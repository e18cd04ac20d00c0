#include <QFile>

#include "service/executable_signature.h"
#include "signing_fixture.h"

using ExecutableSignatureTest = SigningFixture;

TEST_F(ExecutableSignatureTest, SignedByTheExpectedSignerIsAccepted) {
    const QString program = copyProgram("X.app/Contents/MacOS/Kestrava");
    ASSERT_TRUE(sign(program));
    ExecutableSignature signature;
    EXPECT_TRUE(signature.verify(program.toStdString()));
    EXPECT_TRUE(signature.verify(program.toStdWString()));
    EXPECT_EQ(signature.lastError(), "");
}

// A signature names the program it was made for; a check for one role takes
// no other, and no signature without a name.
TEST_F(ExecutableSignatureTest, TheSigningIdentifierMustBeTheRolesName) {
    const QString named = copyProgram("named");
    ASSERT_TRUE(signAs(named, "tun2sock"));
    const QString detached = copyProgram("detached");
    ASSERT_TRUE(sign(detached));
    const QString altered = copyProgram("altered");
    ASSERT_TRUE(signAs(altered, "openvpn"));
    {
        QFile f(altered);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    }
    const struct {
        QString path;
        const char* role;
        bool accepted;
        const char* error;
    } cases[] = {
        {named, "tun2sock", true, ""},
        {named, "", true, ""},
        {named, "openvpn", false, "signed as \"tun2sock\", not as \"openvpn\""},
        {detached, "openvpn", false, "the signature names no program; \"openvpn\" is required"},
        {altered, "openvpn", false, "SecStaticCodeCheckValidity failed: -67061"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " as " + c.role);
        ExecutableSignature signature;
        if (*c.role) signature.requireIdentifier(c.role);
        EXPECT_EQ(signature.verify(c.path.toStdString()), c.accepted);
        EXPECT_EQ(signature.lastError(), c.error);
    }
}

TEST_F(ExecutableSignatureTest, RefusedFilesAndTheirErrorTexts) {
    const QString tampered = copyProgram("tampered");
    ASSERT_TRUE(sign(tampered));
    {
        QFile f(tampered);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    }
    const QString unsigned_ = copyProgram("unsigned");
    const QString foreign = copyProgram("foreign");
    ASSERT_TRUE(sign(foreign, makeIdentity("Someone Else")));

    const struct {
        QString path;
        const char* error;
    } cases[] = {
        {tampered, "SecStaticCodeCheckValidity failed: -67061"},
        {unsigned_, "SecStaticCodeCheckValidity failed: -67062"},
        {foreign, ""},
        {path("missing"), ""},
        {path(""), ""},
    };
    for (const auto& c : cases) {
        ExecutableSignature signature;
        EXPECT_FALSE(signature.verify(c.path.toStdString())) << c.path.toStdString();
        EXPECT_EQ(signature.lastError(), c.error) << c.path.toStdString();
    }
}

TEST_F(ExecutableSignatureTest, ErrorsOfSuccessiveChecksAccumulate) {
    const QString unsigned_ = copyProgram("unsigned");
    ExecutableSignature signature;
    EXPECT_FALSE(signature.verify(unsigned_.toStdString()));
    EXPECT_FALSE(signature.verify(unsigned_.toStdString()));
    EXPECT_EQ(signature.lastError(),
              "SecStaticCodeCheckValidity failed: -67062SecStaticCodeCheckValidity failed: -67062");
}

TEST_F(ExecutableSignatureTest, AnIssuerInTheChainMayBeTheExpectedSigner) {
    const QString program = copyProgram("program");
    ASSERT_TRUE(sign(program));
    ExecutableSignature signature(fingerprint(KESTRAVA_TEST_SIGNING_DIR "/chain.pem").toStdString());
    EXPECT_TRUE(signature.verify(program.toStdString()));
}

// Someone else's leaf with the expected certificate merely added to the bag of
// certificates: that certificate did not issue the leaf, so it must not count.
TEST_F(ExecutableSignatureTest, ExpectedCertificateNotInTheRealChainIsRefused) {
    const QString forger = makeIdentity("Forger");
    QFile chain(forger + "/chain.pem");
    ASSERT_TRUE(chain.open(QIODevice::Append));
    QFile expected(KESTRAVA_TEST_SIGNING_DIR "/signer.pem");
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    chain.write(expected.readAll());
    chain.close();

    const QString program = copyProgram("forged");
    ASSERT_TRUE(sign(program, forger));
    ExecutableSignature signature;
    EXPECT_FALSE(signature.verify(program.toStdString()));
}
