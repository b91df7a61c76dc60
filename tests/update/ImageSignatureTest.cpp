// The signature files of image files: what the reader refuses, and the check's verdicts on signatures that
// minisign itself makes now, with key pairs made for the test; the keys built into a program (here a key
// pair made when the tests were configured) are trusted as those given on the command line are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "resources/TrustedKeys.h"
#include "update/ImageSignature.h"
#include "update/MinisignFile.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A folder of the test's own with a key pair and a signed file in it, all made by minisign.
class Signed : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / ("velmar-signature-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        MakeKey("maker");
        m_file = m_folder / "image.bin";
        WriteText(m_file, std::string(100000, 'x') + "the image");
        Sign("maker", m_file, "release 1.50");
    }
    void TearDown() override { fs::remove_all(m_folder); }

    void MakeKey(const std::string& name)
    {
        const std::string command = "minisign -G -W -p '" + (m_folder / (name + ".pub")).string() + "' -s '" +
                                    (m_folder / (name + ".key")).string() + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    void Sign(const std::string& name, const fs::path& path, const std::string& comment)
    {
        const std::string command = "minisign -S -W -s '" + (m_folder / (name + ".key")).string() + "' -m '" +
                                    path.string() + "' -t '" + comment + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    SignatureCheck Check(const CTrustedKeys& keys, const std::string& bytes)
    {
        return CheckSignatureText(ReadText(m_file.string() + ".minisig"),
                                  reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), keys);
    }
    CTrustedKeys Trusting(const std::string& name)
    {
        CTrustedKeys keys;
        std::string error;
        EXPECT_TRUE(keys.Add(ReadText(m_folder / (name + ".pub")), error)) << error;
        return keys;
    }

    fs::path m_folder;
    fs::path m_file;
};

TEST_F(Signed, VerdictsOnMinisignsOwnSignatures)
{
    const std::string bytes = ReadText(m_file);
    const CTrustedKeys keys = Trusting("maker");

    SignatureCheck good = Check(keys, bytes);
    EXPECT_EQ(good.state, SignatureState::Signed) << good.text;
    EXPECT_EQ(good.trustedComment, "release 1.50");
    // The key id as minisign names it in the public key's comment.
    std::string comment = ReadText(m_folder / "maker.pub");
    comment = comment.substr(0, comment.find('\n'));
    EXPECT_EQ("untrusted comment: minisign public key " + good.keyId, comment);

    std::string edited = bytes;
    edited[5] ^= 1;
    EXPECT_EQ(Check(keys, edited).state, SignatureState::Mismatch);
    EXPECT_EQ(Check(keys, bytes + "\n").state, SignatureState::Mismatch);

    MakeKey("stranger");
    const SignatureCheck unknown = Check(Trusting("stranger"), bytes);
    EXPECT_EQ(unknown.state, SignatureState::Untrusted);
    EXPECT_EQ(unknown.keyId, good.keyId);

    const std::string signature = ReadText(m_file.string() + ".minisig");
    std::string changed = signature;
    changed.replace(changed.find("release 1.50"), 12, "release 9.99");
    WriteText(m_file.string() + ".minisig", changed);
    EXPECT_EQ(Check(keys, bytes).state, SignatureState::CommentEdited);

    // CR LF line ends read as LF ones.
    std::string crlf;
    for (char c : signature)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteText(m_file.string() + ".minisig", crlf);
    EXPECT_EQ(Check(keys, bytes).state, SignatureState::Signed);

    // Read from beside the file; none there is an unsigned file.
    WriteText(m_file.string() + ".minisig", signature);
    EXPECT_EQ(CheckImageSignature(m_file.string(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                  bytes.size(), keys)
                  .state,
              SignatureState::Signed);
    fs::remove(m_file.string() + ".minisig");
    const SignatureCheck none = CheckImageSignature(
        m_file.string(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), keys);
    EXPECT_EQ(none.state, SignatureState::Unsigned);
    EXPECT_NE(none.text.find("is not signed"), std::string::npos) << none.text;
}

TEST_F(Signed, WhatTheReaderRefuses)
{
    const std::string signature = ReadText(m_file.string() + ".minisig");
    const std::string pub = ReadText(m_folder / "maker.pub");
    std::istringstream lines(signature);
    std::string untrusted, sig, trusted, global;
    std::getline(lines, untrusted);
    std::getline(lines, sig);
    std::getline(lines, trusted);
    std::getline(lines, global);
    // The whole-file form: the same signature line with "Ed" for "ED" (its first two base64 digits "RU"
    // become "RW").
    const std::string legacy = "RW" + sig.substr(2);
    struct Case
    {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"empty", "", "untrusted comment"},
        {"no untrusted comment", sig + "\n" + trusted + "\n" + global + "\n", "untrusted comment"},
        {"signature line cut", untrusted + "\n" + sig.substr(0, 40) + "\n" + trusted + "\n" + global + "\n",
         "not a signature"},
        {"signature line not base64", untrusted + "\n" + std::string(sig.size(), '!') + "\n" + trusted + "\n",
         "not a signature"},
        {"whole-file form", untrusted + "\n" + legacy + "\n" + trusted + "\n" + global + "\n", "prehashed"},
        {"no trusted comment", untrusted + "\n" + sig + "\n" + global + "\n", "trusted comment"},
        {"no global signature", untrusted + "\n" + sig + "\n" + trusted + "\n",
         "trusted comment's signature"},
        {"a line too many", signature + "more\n", "more lines"},
        {"a public key", pub, "not a signature"},
        {"too large", untrusted + "\n" + sig + "\n" + trusted + std::string(70000, 'x') + "\n" + global,
         "large"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ReadMinisignSignature(c.text, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    EXPECT_TRUE(ReadMinisignSignature(signature, error)) << error;
    EXPECT_TRUE(ReadMinisignPublicKey(pub, error)) << error;
    EXPECT_FALSE(ReadMinisignPublicKey(signature, error));
    EXPECT_FALSE(ReadMinisignPublicKey(pub.substr(0, pub.size() / 2), error));
}

// The test build's program trusts the key made when the tests were configured, as if built in.
TEST_F(Signed, BuiltInKeysAreTrusted)
{
    const fs::path keys = VELMAR_TEST_BUILT_IN_KEYS;
    ASSERT_EQ(resources::TrustedKeys().size(), 1u);
    EXPECT_EQ(std::string(resources::TrustedKeys().front()), ReadText(keys / "built-in.pub"));
    CTrustedKeys trusted;
    std::string error;
    for (std::string_view text : resources::TrustedKeys())
        ASSERT_TRUE(trusted.Add(std::string(text), error)) << error;
    const std::string command = "minisign -S -W -s '" + (keys / "built-in.key").string() + "' -m '" +
                                m_file.string() + "' -t 'built in' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Check(trusted, ReadText(m_file)).state, SignatureState::Signed);
    EXPECT_EQ(Check(Trusting("maker"), ReadText(m_file)).state, SignatureState::Untrusted);
}

}  // namespace
