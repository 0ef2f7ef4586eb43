// Encrypted inputs from end to end: the password file read at start-up, the
// driver's container loop, the fake MDF input glue and the ASC writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_mdf_input.h"
#include "support/generic_file_encoder.h"
#include "test_support.h"

using test_support::log_capture;
using test_support::read_file;
using test_support::run;
using test_support::temp_folder;
namespace gf = generic_file_test;

namespace {

const std::string can_script = "info 0000ABCD 1 1\ncan 1700000000.75 1 123 0 0 0 0 0 0 2 AABB\n";
const std::string can_log =
    "date Tue Nov 14 22:13:20 2023\n"
    "base hex  timestamps absolute\n"
    "Begin Triggerblock\n"
    "   0.750000 CANFD   1 Rx        123                                   0 0 2  2 AA BB        0    0        0       "
    " 0 "
    "       0        0        0        0\n"
    "End Triggerblock\n";

gf::bytes as_bytes(const std::string& text) { return gf::bytes(text.begin(), text.end()); }

struct scenario {
    temp_folder tmp;
    std::string passwords;

    explicit scenario(const std::string& password_text) {
        passwords = tmp.file("pw.json", password_text);
        fake_mdf_input::reset();
    }
    // Writes the container as in.mf4 and converts it with verbosity 4 (info).
    int convert(const gf::bytes& container) {
        tmp.file("in.mf4", std::string(container.begin(), container.end()));
        return run({"--verbosity=4", "-p", passwords, tmp.path + "in.mf4"});
    }
    std::string output() const { return read_file(tmp.path + "in_CAN.asc"); }
};

const char* const device_passwords = "{\n  \"0000ABCD\": \"device secret\"\n}\n";

}  // namespace

TEST(DriverContainers, EncryptedInputsConvertWithTheDeviceOrDefaultPassword) {
    struct {
        const char* name;
        const char* passwords;
        std::string password;
        uint32_t serial;
    } cases[] = {
        {"own password", device_passwords, "device secret", 0x0000ABCD},
        {"default password", "{\"0000ABCD\": \"other\", \"default\": \"shared\"}", "shared", 0x00001234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scenario s(c.passwords);
        gf::encrypted_options options;
        options.serial = c.serial;
        log_capture log(log_level_info);
        EXPECT_EQ(s.convert(gf::make_encrypted(as_bytes(can_script), c.password, options)), 0) << log.all();
        EXPECT_TRUE(log.has("Found encrypted file"));
        EXPECT_EQ(s.output(), can_log);
    }
}

TEST(DriverContainers, LargeEncryptedPayload) {
    // Several hundred kilobytes: the glue ignores lines it does not know.
    std::string script = can_script;
    while (script.size() < 400 * 1024)
        script += "filler line that the fake glue skips, ";
    scenario s(device_passwords);
    log_capture log(log_level_error);
    EXPECT_EQ(s.convert(gf::make_encrypted(as_bytes(script), "device secret")), 0) << log.all();
    EXPECT_EQ(s.output(), can_log);
}

TEST(DriverContainers, NoPasswordFileAtAll) {
    // Without a password file (the default one is absent) an encrypted input
    // names its device.
    temp_folder tmp;
    tmp.file("in.mf4", [] {
        gf::bytes b = gf::make_encrypted(as_bytes(can_script), "device secret");
        return std::string(b.begin(), b.end());
    }());
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(tmp.path.c_str()), 0);
    log_capture log(log_level_info);
    int result = run({"--verbosity=4", tmp.path + "in.mf4"});
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(log.has("0 password(s) loaded"));
    EXPECT_TRUE(log.has("No password found for device 0000ABCD")) << log.all();
}

TEST(DriverContainers, NestedContainersShareTheBudgetOfTheFile) {
    // A container of about 75 KB may expand to 75 MB by its own size; wrapped
    // in a compressed container of a few kilobytes, the file it came in only
    // allows 64 MiB, so its content is refused.
    const gf::bytes inner = gf::expanding_container(20000, 75000000);
    ASSERT_GT(inner.size(), 75000u);
    gf::compressed_options options;
    options.window_bits = 11;
    const gf::bytes outer = gf::make_compressed(inner, options);
    ASSERT_LT(outer.size() * 1000, size_t{64} << 20);
    scenario s(device_passwords);
    log_capture log(log_level_error);
    EXPECT_EQ(s.convert(outer), 4) << log.all();
    EXPECT_TRUE(
        log.has("Decompressed content exceeds its limit of 67108864 bytes (1000 times the container's size, "
                "at least 67108864 bytes)"))
        << log.all();
    EXPECT_TRUE(log.has("Could not decompress file"));
}
