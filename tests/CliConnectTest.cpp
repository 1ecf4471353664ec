// End-to-end tests of how cloudstack-cli finds its server and credentials (command line,
// environment, config file, prompt), the proxy on its way there, and how it reports a failed login
// or connection; and the proxy choice itself, as a function.

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "CliHarness.h"
#include "ProxyChoice.h"
#include "TestProxy.h"

namespace {

using namespace clitest;

std::string FirstZone() {
    return BuiltInInventory()["zones"][0]["name"];
}

class CliConfigTest : public CliTest {
protected:
    void TearDown() override {
        for (const std::string& path : files_) std::remove(path.c_str());
        CliTest::TearDown();
    }

    std::string Config(const std::string& name, const std::string& text) {
        files_.push_back(WriteFile(name, text));
        return files_.back();
    }

    // A run that logged in lists the zones; one that did not exits 1.
    void ExpectLoggedIn(const RunResult& run) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Contains(run.out, FirstZone())) << run.out;
    }
    void ExpectRefused(const RunResult& run) {
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    }

    std::vector<std::string> files_;
};

TEST_F(CliConfigTest, ConfigFileSuppliesServerUserAndPassword) {
    const std::string config =
        Config("plain.ini", "# a comment\n[cloudstack]\nendpoint = " + address_ +
                                "\n; another comment\nusername = admin\npassword = password\ntimeout = 30\n");
    const RunResult run = CliWith({{"CLOUDSTACK_CONFIG", config}}, {"zones"});
    ExpectLoggedIn(run);
    EXPECT_EQ(run.err, "");
}

TEST_F(CliConfigTest, CommandLineBeatsEnvironmentBeatsConfigFile) {
    const std::string wrongInFile =
        Config("wrong.ini", "[cloudstack]\nendpoint = " + address_ + "\nusername = admin\npassword = wrong\n");
    const std::string rightInFile =
        Config("right.ini", "[cloudstack]\nendpoint = " + address_ + "\nusername = nobody\npassword = password\n");
    const std::string rightFile = Config("password", "password\n");

    SCOPED_TRACE("the environment's password beats the file's");
    ExpectLoggedIn(CliWith({{"CLOUDSTACK_CONFIG", wrongInFile}, {"CLOUDSTACK_PASSWORD", "password"}}, {"zones"}));
    SCOPED_TRACE("the environment's user beats the file's");
    ExpectLoggedIn(CliWith({{"CLOUDSTACK_CONFIG", rightInFile}, {"CLOUDSTACK_USER", "admin"}}, {"zones"}));
    SCOPED_TRACE("--password-file beats the environment");
    ExpectLoggedIn(CliWith({{"CLOUDSTACK_CONFIG", wrongInFile}, {"CLOUDSTACK_PASSWORD", "wrong"}},
                           {"zones", "--password-file", rightFile}));
    SCOPED_TRACE("--user beats the environment and the file");
    ExpectRefused(
        CliWith({{"CLOUDSTACK_CONFIG", rightInFile}, {"CLOUDSTACK_USER", "admin"}}, {"zones", "--user", "nobody"}));
    SCOPED_TRACE("--server beats the environment");
    ExpectLoggedIn(CliWith({{"CLOUDSTACK_SERVER", address_ + ":8081"}, {"CLOUDSTACK_PASSWORD", "password"}},
                           {"zones", "--server", address_}));
}

TEST_F(CliConfigTest, RegionPicksAnotherSection) {
    const std::string config =
        Config("regions.ini", "[cloudstack]\nendpoint = " + address_ +
                                  "\npassword = wrong\n\n[lab]\nendpoint = " + address_ + "\npassword = password\n");
    ExpectLoggedIn(CliWith({{"CLOUDSTACK_CONFIG", config}}, {"zones", "--region", "lab"}));
    ExpectLoggedIn(CliWith({{"CLOUDSTACK_CONFIG", config}, {"CLOUDSTACK_REGION", "lab"}}, {"zones"}));

    const RunResult missing = CliWith({{"CLOUDSTACK_CONFIG", config}}, {"zones", "--region", "prod"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(Contains(missing.err, "no section [prod]")) << missing.err;
}

TEST_F(CliConfigTest, ConfigFileIsFoundInTheWorkingDirectoryThenInHome) {
    char homePattern[] = "/tmp/cli-config-home-XXXXXX";
    char workPattern[] = "/tmp/cli-config-work-XXXXXX";
    const std::string home = mkdtemp(homePattern);
    const std::string work = mkdtemp(workPattern);
    const std::string homeFile = home + "/.cloudstack.ini";
    const std::string workFile = work + "/cloudstack.ini";
    files_.insert(files_.end(), {homeFile, workFile});
    std::ofstream(homeFile) << "[cloudstack]\nendpoint = " << address_ << "\npassword = password\n";
    chmod(homeFile.c_str(), 0600);

    Launch launch;
    launch.argv = {kCli, "zones"};
    launch.env = {{"HOME", home}};
    launch.directory = work;
    SCOPED_TRACE("~/.cloudstack.ini");
    ExpectLoggedIn(RunProgram(launch));

    std::ofstream(workFile) << "[cloudstack]\nendpoint = " << address_ << "\npassword = wrong\n";
    chmod(workFile.c_str(), 0600);
    SCOPED_TRACE("./cloudstack.ini comes first");
    ExpectRefused(RunProgram(launch));

    SCOPED_TRACE("$CLOUDSTACK_CONFIG comes before both");
    launch.env["CLOUDSTACK_CONFIG"] = homeFile;
    ExpectLoggedIn(RunProgram(launch));

    launch.env["CLOUDSTACK_CONFIG"] = work + "/missing.ini";
    const RunResult missing = RunProgram(launch);
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(Contains(missing.err, "missing.ini")) << missing.err;
    for (const std::string& path : {homeFile, workFile}) std::remove(path.c_str());
    rmdir(home.c_str());
    rmdir(work.c_str());
}

TEST_F(CliConfigTest, FaultyConfigFilesAreUsageErrors) {
    const std::string broken = Config("broken.ini", "[cloudstack]\nendpoint " + address_ + "\n");
    RunResult run = CliWith({{"CLOUDSTACK_CONFIG", broken}}, {"zones"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err, "line 2")) << run.err;

    const std::string halfPair = Config("half.ini", "[cloudstack]\nendpoint = " + address_ + "\nsecret = s3cret\n");
    run = CliWith({{"CLOUDSTACK_CONFIG", halfPair}}, {"zones"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err, "without its key")) << run.err;
    EXPECT_FALSE(Contains(run.err, "s3cret")) << run.err;

    run = CliWith({{"CLOUDSTACK_API_KEY", "key"}, {"CLOUDSTACK_SERVER", address_}}, {"zones"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err, "CLOUDSTACK_SECRET_KEY is not set")) << run.err;
}

// Settings come only from files no other user can have written, and a secret only from a file no
// other user can read: each mode for a config file with and without a secret and a password file.
TEST_F(CliConfigTest, SettingsFilesThatOthersMayWriteOrReadTheirSecretAreRefused) {
    struct Case {
        mode_t mode;
        bool secret;                  // the config file holds a password (a password file always does)
        const char* configRefusal;    // in the one line of a refused run ('%' the file); empty: the file is used
        const char* passwordRefusal;  // the same for a password file of that mode
    };
    const Case cases[] = {
        {0600, true, "", ""},
        {0400, true, "", ""},
        {0700, true, "", ""},
        {0644, false, "", "permissions 0644 for '%' are too open"},
        {0640, true, "permissions 0640 for '%' are too open", "permissions 0640 for '%' are too open"},
        {0604, true, "permissions 0604 for '%' are too open", "permissions 0604 for '%' are too open"},
        {0620, false, "permissions 0620 let group or others change it; chmod go-w '%'",
         "permissions 0620 let group or others change it; chmod go-w '%'"},
        {0602, false, "permissions 0602 let group or others change it; chmod go-w '%'",
         "permissions 0602 let group or others change it; chmod go-w '%'"},
        {0666, true, "permissions 0666 let group or others change it; chmod go-w '%'",
         "permissions 0666 let group or others change it; chmod go-w '%'"},
    };
    const auto expect = [this](const RunResult& run, const std::string& refusal, const std::string& path) {
        if (refusal.empty()) {
            ExpectLoggedIn(run);
            EXPECT_EQ(run.err, "");
            return;
        }
        std::string line = refusal;
        for (std::size_t at; (at = line.find('%')) != std::string::npos;) line.replace(at, 1, path);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, "");
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(Contains(run.err, line)) << run.err;
        if (Contains(refusal, "too open")) {
            EXPECT_TRUE(Contains(run.err, "chmod 600 '" + path + "'")) << run.err;
        }
        EXPECT_FALSE(Contains(run.err, "password =")) << run.err;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode 0" << std::oct << c.mode << (c.secret ? " with" : " without") << " a secret");
        const std::string config = Config(
            "mode.ini", "[cloudstack]\nendpoint = " + address_ + "\n" + (c.secret ? "password = password\n" : ""));
        ASSERT_EQ(chmod(config.c_str(), c.mode), 0);
        expect(CliWith({{"CLOUDSTACK_CONFIG", config}, {"CLOUDSTACK_PASSWORD", c.secret ? "" : "password"}}, {"zones"}),
               c.configRefusal, config);

        const std::string password = Config("password", "password\n");
        ASSERT_EQ(chmod(password.c_str(), c.mode), 0);
        expect(CliWith({{"CLOUDSTACK_SERVER", address_}}, {"zones", "--password-file", password}), c.passwordRefusal,
               password);
        std::remove(config.c_str());
        std::remove(password.c_str());
    }
    // A secret in a section not chosen counts as well: whoever reads the file reads all of it.
    const std::string other =
        Config("other.ini", "[cloudstack]\nendpoint = " + address_ + "\n\n[lab]\nkey = k\nsecret = s3cret\n");
    ASSERT_EQ(chmod(other.c_str(), 0644), 0);
    expect(CliWith({{"CLOUDSTACK_CONFIG", other}, {"CLOUDSTACK_PASSWORD", "password"}}, {"zones"}),
           "permissions 0644 for '%' are too open", other);
    // So does a proxy URL with its user's password.
    const std::string proxied =
        Config("proxied.ini", "[cloudstack]\nendpoint = " + address_ + "\nproxy = http://ops:s3cret@127.0.0.9:3128\n");
    ASSERT_EQ(chmod(proxied.c_str(), 0644), 0);
    expect(CliWith({{"CLOUDSTACK_CONFIG", proxied}, {"CLOUDSTACK_PASSWORD", "password"}}, {"zones"}),
           "permissions 0644 for '%' are too open", proxied);
}

// A file another user owns is refused whatever its mode: a ./cloudstack.ini left in a shared
// directory must not send the password of $CLOUDSTACK_PASSWORD to the server it names.
TEST_F(CliConfigTest, SettingsFilesOfAnotherOwnerAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: this user cannot give a file to another owner; the mode checks of "
                        "SettingsFilesThatOthersMayWriteOrReadTheirSecretAreRefused run for files of its own";
    const uid_t other = 4242;
    char workPattern[] = "/tmp/cli-config-owner-XXXXXX";
    const std::string work = mkdtemp(workPattern);
    const std::string local = work + "/cloudstack.ini";
    files_.push_back(local);
    std::ofstream(local) << "[cloudstack]\nendpoint = " << address_ << "\n";
    const std::string password = Config("password", "password\n");
    for (const std::string& path : {local, password}) {
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        ASSERT_EQ(chown(path.c_str(), other, static_cast<gid_t>(-1)), 0);
    }
    const std::string belongs = "it belongs to uid " + std::to_string(other) + ", not to you (uid 0) or root";

    Launch launch;
    launch.argv = {kCli, "zones"};
    launch.env = {{"HOME", EmptyDirectory()}, {"CLOUDSTACK_PASSWORD", "password"}};
    launch.directory = work;
    RunResult run = RunProgram(launch);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, "refusing the config file 'cloudstack.ini': " + belongs)) << run.err;

    run = CliWith({{"CLOUDSTACK_SERVER", address_}}, {"zones", "--password-file", password});
    EXPECT_EQ(run.status, 2) << run.err;
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, "refusing the password file '" + password + "': " + belongs)) << run.err;

    // Root's own files are trusted as the user's are.
    ASSERT_EQ(chown(password.c_str(), 0, static_cast<gid_t>(-1)), 0);
    ExpectLoggedIn(CliWith({{"CLOUDSTACK_SERVER", address_}}, {"zones", "--password-file", password}));
    std::remove(local.c_str());
    rmdir(work.c_str());
}

TEST_F(CliConfigTest, PasswordFileFirstLineIsUsedWithoutItsLineEnd) {
    const std::string path = Config("password-crlf", "password\r\nsecond line\n");
    const RunResult run = CliWith({{"CLOUDSTACK_SERVER", address_}}, {"--password-file", path, "zones"});
    ExpectLoggedIn(run);
}

TEST_F(CliConfigTest, PasswordPromptReadsTheTerminalWithoutEcho) {
    Launch launch;
    launch.argv = {kCli, "zones"};
    launch.env = {{"CLOUDSTACK_SERVER", address_}, {"HOME", EmptyDirectory()}};
    launch.withTerminal = true;
    launch.typeAfter = "Password for admin at " + address_ + ": ";
    launch.typed = "password\n";
    const RunResult run = RunProgram(launch);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.terminal, launch.typeAfter)) << run.terminal;
    EXPECT_FALSE(Contains(run.terminal, "password")) << "echoed: " << run.terminal;
    EXPECT_TRUE(Contains(run.out, FirstZone())) << run.out;
}

// Through a proxy of the test's own, which counts what passes, or straight to the server.
TEST_F(CliConfigTest, ProxyComesFromTheCommandLineTheEnvironmentOrTheConfigFileAndNoProxyGoesAround) {
    cstest::TestProxy proxy;
    ASSERT_TRUE(proxy.Start());
    const std::string config = Config("proxy.ini", "[cloudstack]\nendpoint = " + address_ + "\nproxy = " + proxy.Url() +
                                                       "\nusername = admin\npassword = password\n");
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        bool proxied;
    };
    const Case cases[] = {
        {"--proxy", {}, {"--proxy", proxy.Url()}, true},
        {"http_proxy without a scheme", {{"http_proxy", proxy.HostPort()}}, {}, true},
        {"the config file", {{"CLOUDSTACK_CONFIG", config}, {"CLOUDSTACK_PASSWORD", ""}}, {}, true},
        {"no_proxy naming the server",
         {{"http_proxy", proxy.Url()}, {"no_proxy", "localhost, " + address_}},
         {},
         false},
        {"NO_PROXY's range, over --proxy", {{"NO_PROXY", "127.0.0.0/8"}}, {"--proxy", proxy.Url()}, false},
        {"HTTP_PROXY, which curl ignores", {{"HTTP_PROXY", proxy.Url()}}, {}, false},
        {"https_proxy, for https servers only", {{"https_proxy", proxy.Url()}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> env = DefaultEnvironment();
        for (const auto& [name, value] : c.env) env[name] = value;
        std::vector<std::string> args = {"zones"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::size_t before = proxy.Passages().size();
        const RunResult run = CliWith(env, args);
        ExpectLoggedIn(run);
        EXPECT_EQ(run.err, "");
        const std::vector<cstest::ProxyPassage> passages = proxy.Passages();
        if (!c.proxied) {
            EXPECT_EQ(passages.size(), before);
            continue;
        }
        // The login, the list and the logout, each in absolute form.
        ASSERT_EQ(passages.size(), before + 3);
        for (std::size_t i = before; i < passages.size(); ++i)
            EXPECT_EQ(passages[i].target.rfind("http://" + address_ + ":8080/client/api?", 0), 0u)
                << passages[i].target;
    }

    RunResult run = Cli({"zones", "--proxy", "socks4://" + proxy.HostPort()});
    EXPECT_EQ(run.status, 2);
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, "--proxy: proxy refused: the proxy scheme 'socks4' is not http, https or socks5h"))
        << run.err;
    // A password on the command line is for every user of the machine to read.
    run = Cli({"zones", "--proxy=http://ops:s3cret@" + proxy.HostPort()});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err, "--proxy with a password is refused")) << run.err;
    EXPECT_FALSE(Contains(run.err, "s3cret")) << run.err;

    proxy.RequireCredentials("ops", "right");
    std::map<std::string, std::string> env = DefaultEnvironment();
    env["http_proxy"] = "http://ops:wrong-pw@" + proxy.HostPort();
    run = CliWith(env, {"zones"});
    ExpectRefused(run);
    EXPECT_TRUE(Contains(run.err, "cloudstack-cli: cannot reach " + address_ + ":8080: the proxy " + proxy.HostPort() +
                                      " answered HTTP 407"))
        << run.err;
    EXPECT_FALSE(Contains(run.err, "wrong-pw")) << run.err;
}

// The choice itself, with the environment of each case.
TEST(CliProxyChoiceTest, TheVariablesAreReadAsCurlReadsThem) {
    struct Case {
        const char* server;
        const char* commandLine;
        const char* file;
        std::map<std::string, std::string> env;
        const char* url;
        const char* source;
    };
    const Case cases[] = {
        {"cloud.example.org", "", "", {{"http_proxy", "p:1"}}, "http://p:1", "http_proxy"},
        {"cloud.example.org", "", "", {{"HTTP_PROXY", "http://p:1"}}, "", ""},
        {"http://cloud.example.org", "", "", {{"https_proxy", "http://p:1"}}, "", ""},
        {"https://cloud.example.org", "", "", {{"HTTPS_PROXY", "http://p:1"}}, "http://p:1", "HTTPS_PROXY"},
        {"https://cloud.example.org",
         "",
         "",
         {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:1"}},
         "http://a:1",
         "https_proxy"},
        {"https://cloud.example.org", "", "", {{"http_proxy", "http://p:1"}}, "", ""},
        {"https://cloud.example.org", "", "", {{"ALL_PROXY", "socks5h://p:1"}}, "socks5h://p:1", "ALL_PROXY"},
        {"https://cloud.example.org",
         "http://cli:1",
         "http://file:1",
         {{"https_proxy", "http://env:1"}},
         "http://cli:1",
         "--proxy"},
        {"https://cloud.example.org",
         "",
         "http://file:1",
         {{"https_proxy", "http://env:1"}},
         "http://env:1",
         "https_proxy"},
        {"https://cloud.example.org", "", "file:1", {}, "http://file:1", "the config file"},
        {"https://cloud.example.org:8443/client/api", "http://cli:1", "", {{"no_proxy", ".example.org"}}, "", ""},
        {"https://cloud.example.org",
         "",
         "",
         {{"https_proxy", "http://p:1"}, {"NO_PROXY", "cloud.example.org"}},
         "",
         ""},
        {"https://cloud.example.org",
         "",
         "",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "o.org"}, {"NO_PROXY", "*"}},
         "http://p:1",
         "https_proxy"},
        {"10.1.2.3:8080", "", "", {{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, "", ""},
        {"https://user:pw@[fd00::5]:8443", "", "", {{"https_proxy", "p:1"}, {"no_proxy", "fd00::/8"}}, "", ""},
    };
    for (const Case& c : cases) {
        const auto env = [&c](const char* name) {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::string() : it->second;
        };
        const cscli::ProxyChoice choice = cscli::ChooseProxy(c.server, c.commandLine, c.file, env);
        EXPECT_EQ(choice.url, c.url) << c.server << " with " << ::testing::PrintToString(c.env);
        EXPECT_EQ(choice.source, c.source) << c.server << " with " << ::testing::PrintToString(c.env);
    }
}

TEST(CliProxyChoiceTest, NoProxyMatchesNamesTheirDomainsAddressesAndRanges) {
    struct Case {
        const char* list;
        const char* host;
        bool matches;
    };
    const Case cases[] = {
        {"*", "cloud.example.org", true},
        {"example.org", "example.org", true},
        {"example.org", "api.example.org", true},
        {".example.org", "example.org", true},
        {".example.org", "api.example.org", true},
        {"example.org", "badexample.org", false},
        {"example.org", "example.org.evil", false},
        {"EXAMPLE.org", "Api.Example.ORG", true},
        {"example.org", "api.example.org.", true},
        {"a.test, b.test", "x.b.test", true},
        {"a.test b.test", "b.test", true},
        {"", "example.org", false},
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.3", "10.1.2.4", false},
        {"10.0.0.0/8", "10.200.3.4", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.1.0/23", "192.168.0.7", true},
        {"192.168.1.0/24", "192.168.0.7", false},
        {"10.0.0.0/33", "10.0.0.1", false},
        {"::1", "[::1]", true},
        {"[::1]", "::1", true},
        {"fd00::/8", "fd12::1", true},
        {"fd00::/8", "fe80::1", false},
        {"127.0.0.1", "localhost", false},
        {"3.4", "1.2.3.4", false},
        {"example.org:8080", "example.org", false},
    };
    for (const Case& c : cases) {
        std::string entry;
        EXPECT_EQ(cscli::NoProxyMatches(c.list, c.host, entry), c.matches) << "'" << c.list << "' and " << c.host;
    }
}

}  // namespace
