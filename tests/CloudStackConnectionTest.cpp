// Wire-level tests of the management-server connection: login, cookies, the session key,
// command requests and the digest, against the in-process test server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CloudStackConnection.h"
#include "LogCapture.h"
#include "TeskRequestSigner.h"
#include "TestServer.h"

using CloudStackSDKWrapper::CCloudStackConnection;
using cstest::Reply;
using cstest::TestServer;

namespace {

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    void TearDown() override { server.Stop(); }

    bool Login(const std::string& user = "admin", const std::string& password = "password") {
        return connection.connect(server.Address(), user, password);
    }

    // A successful login answer that sets exactly the given cookie lines.
    static Reply LoginReply(std::vector<std::string> cookies) {
        Reply reply;
        reply.body = cstest::Fixture("login-success.json");
        for (auto& c : cookies) reply.headers.emplace_back("Set-Cookie", std::move(c));
        return reply;
    }

    // The parameters of a form body, decoded as the server decodes them.
    static std::vector<TeskQueryParam> FormOf(const cstest::RecordedRequest& request) {
        return TeskRequestSigner::DecodeQuery(request.body);
    }

    TestServer server;
    CCloudStackConnection connection;
};

TEST_F(ConnectionTest, LoginIsAPostWithCredentialsInAFormBodyAndNeverInTheUrl) {
    server.SetCredentials("u", "p");
    ASSERT_TRUE(Login("u", "p"));
    ASSERT_EQ(server.Count(), 1u);
    const auto login = server.Requests().front();
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.target, "/client/api?command=login&response=json");
    EXPECT_EQ(login.body, "username=u&password=p");
    EXPECT_EQ(login.Headers("Content-Type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
    EXPECT_EQ(login.Headers("Accept"), std::vector<std::string>{"application/json;charset=UTF-8"});
    EXPECT_TRUE(login.Headers("Cookie").empty());

    std::string response;
    ASSERT_TRUE(connection.GET("listZones", response));
    EXPECT_EQ(server.Requests().back().Headers("Content-Type"),
              std::vector<std::string>{"application/json; charset=UTF-8"});
}

TEST_F(ConnectionTest, CredentialsAndDomainWithReservedAndNonAsciiCharactersArriveIntact) {
    const std::string user = "op & ops+1=#x y";
    const std::string password = "p@ss w+rd&=#%\xC3\xA9\xE2\x82\xAC";
    server.Queue("login", LoginReply({"sessionkey=K"}));
    ASSERT_TRUE(connection.connect(server.Address(), user, password, "ROOT/customers/acme & co"));
    const auto form = FormOf(server.Requests().front());
    EXPECT_EQ(form, (std::vector<TeskQueryParam>{
                        {"username", user}, {"password", password}, {"domain", "ROOT/customers/acme & co"}}));
}

TEST_F(ConnectionTest, EmptyCredentialsAreStillSentAndNoDomainMeansNone) {
    server.Queue("login", LoginReply({}));
    ASSERT_TRUE(Login("", ""));
    EXPECT_EQ(FormOf(server.Requests().front()), (std::vector<TeskQueryParam>{{"username", ""}, {"password", ""}}));
}

TEST_F(ConnectionTest, BadCredentialsFailAndLaterRequestsCarryNoSession) {
    EXPECT_FALSE(Login("admin", "wrong"));
    std::string response;
    EXPECT_FALSE(connection.GET("listZones", response));
    const auto list = server.Requests().back();
    EXPECT_TRUE(list.Headers("Cookie").empty());
    EXPECT_FALSE(list.Has("sessionkey"));
}

TEST_F(ConnectionTest, CookiesOfTheLoginAnswerAreReplayedInOrderOnePerLine) {
    server.Queue("login", LoginReply({"JSESSIONID=abc; Path=/client", "sessionkey=KEY1;HttpOnly;SameSite=Lax"}));
    server.Always("listZones", Reply{200, {}, cstest::Fixture("listZones.json")});
    ASSERT_TRUE(Login());
    std::string response;
    ASSERT_TRUE(connection.GET("listZones", response));
    const auto list = server.Requests().back();
    EXPECT_EQ(list.Headers("Cookie"),
              (std::vector<std::string>{"JSESSIONID=abc; Path=/client", "sessionkey=KEY1;HttpOnly;SameSite=Lax"}));
    EXPECT_EQ(list.Headers("Accept"), std::vector<std::string>{"application/json;charset=UTF-8"});
}

TEST_F(ConnectionTest, CookieLinesAreCutAfterTheColonWhateverTheBlanksAndCase) {
    server.SetHandler([](const cstest::RecordedRequest& r) -> std::optional<Reply> {
        if (r.Command() != "login") return std::nullopt;
        return Reply{200,
                     {{"set-cookie", "JSESSIONID=first"}, {"SET-COOKIE", "  sessionkey=k2"}},
                     cstest::Fixture("login-success.json")};
    });
    ASSERT_TRUE(Login());
    server.Always("listZones", Reply{200, {}, "{}"});
    std::string response;
    ASSERT_TRUE(connection.GET("listZones", response));
    EXPECT_EQ(server.Requests().back().Headers("Cookie"),
              (std::vector<std::string>{"JSESSIONID=first", "sessionkey=k2"}));
    EXPECT_EQ(server.Requests().back().Param("sessionkey"), "k2");
}

TEST_F(ConnectionTest, ALoginAnswerWithoutCookiesEmptiesTheListAndItsOwnKeyIsSent) {
    ASSERT_TRUE(Login());  // the default server sets two cookies
    server.Queue("login", LoginReply({}));
    ASSERT_TRUE(Login());
    server.Always("listZones", Reply{200, {}, "{}"});
    std::string response;
    ASSERT_TRUE(connection.GET("listZones", response));
    const auto list = server.Requests().back();
    EXPECT_TRUE(list.Headers("Cookie").empty());
    EXPECT_EQ(list.Param("sessionkey"), "jJ_NmQCrcOErJFYh05czknvs6gE");  // from the answer's body
}

TEST_F(ConnectionTest, AnEmptySetCookieIsKeptAndSentAsAnEmptyCookieLine) {
    server.Queue("login", LoginReply({""}));
    ASSERT_TRUE(Login());
    server.Always("listZones", Reply{200, {}, "{}"});
    std::string response;
    ASSERT_TRUE(connection.GET("listZones", response));
    const auto cookies = server.Requests().back().Headers("Cookie");
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0], "");
}

TEST_F(ConnectionTest, ASecondLoginReplacesTheCookiesOfTheFirst) {
    server.Queue("login", LoginReply({"JSESSIONID=one", "sessionkey=K1"}));
    server.Queue("login", LoginReply({"JSESSIONID=two", "sessionkey=K2;HttpOnly"}));
    ASSERT_TRUE(Login());
    ASSERT_TRUE(Login());
    server.Always("listZones", Reply{200, {}, "{}"});
    std::string response;
    ASSERT_TRUE(connection.GET("listZones", response));
    const auto list = server.Requests().back();
    EXPECT_EQ(list.Headers("Cookie"), (std::vector<std::string>{"JSESSIONID=two", "sessionkey=K2;HttpOnly"}));
    EXPECT_EQ(list.Param("sessionkey"), "K2");
}

TEST_F(ConnectionTest, TheSessionKeyTravelsAsAParameterAfterLoginOnly) {
    std::string response;
    EXPECT_FALSE(Login("admin", "wrong"));
    EXPECT_FALSE(connection.GET("listZones", response));  // no session yet: 401
    ASSERT_EQ(server.Count(), 2u);
    EXPECT_FALSE(server.Requests().back().Has("sessionkey"));

    ASSERT_TRUE(Login());
    EXPECT_FALSE(server.Requests().back().Has("sessionkey"));  // not on the login itself
    ASSERT_TRUE(connection.GET("listZones", response));
    ASSERT_TRUE(connection.POST("listHosts", {"id=x"}, response));
    for (const auto& r : server.Requests("listZones")) {
        if (!r.Headers("Cookie").empty()) {
            EXPECT_EQ(r.Param("sessionkey"), server.SessionKey());
        }
    }
    EXPECT_EQ(server.Requests("listHosts").back().Param("sessionkey"), server.SessionKey());
}

TEST_F(ConnectionTest, ASessionKeyNeedingEscapesIsPercentEncoded) {
    server.Queue("login", LoginReply({"sessionkey=a+b/c=;HttpOnly"}));
    ASSERT_TRUE(Login());
    server.Always("listZones", Reply{200, {}, "{}"});
    std::string response;
    ASSERT_TRUE(connection.GET("listZones", response));
    const auto list = server.Requests().back();
    EXPECT_EQ(list.Param("sessionkey"), "a+b/c=");
    EXPECT_NE(list.rawQuery.find("sessionkey=a%2Bb%2Fc%3D"), std::string::npos) << list.rawQuery;
}

TEST_F(ConnectionTest, NonSuccessStatusesAreFailures) {
    ASSERT_TRUE(Login());
    for (int status : {301, 400, 401, 404, 405, 431, 432, 500, 502, 503, 530, 531}) {
        server.Queue("listZones", Reply{status, {}, "{\"listzonesresponse\":{\"errorcode\":1}}"});
        // A 401 is answered with one new login and one repeat.
        if (status == 401) server.Queue("listZones", Reply{status, {}, "{}"});
        std::string response;
        EXPECT_FALSE(connection.GET("listZones", response)) << status;
    }
    server.Queue("listZones", Reply{204, {}, ""});
    std::string response;
    EXPECT_TRUE(connection.GET("listZones", response));
}

TEST_F(ConnectionTest, AnUnreachableServerFailsWithoutSendingAnything) {
    server.Stop();
    cstest::LogCapture log;
    EXPECT_FALSE(Login());
    EXPECT_EQ(log.Errors().size(), 1u);
    CCloudStackConnection other;
    EXPECT_FALSE(other.connect("", "admin", "password"));  // nothing to connect to
}

TEST_F(ConnectionTest, ALaterLoginToAGoodServerRecovers) {
    CCloudStackConnection fresh;
    // Nothing listens on port 8081 of this process's own address.
    EXPECT_FALSE(fresh.connect(server.Address() + ":8081", "admin", "password"));
    ASSERT_TRUE(fresh.connect(server.Address(), "admin", "password"));
    std::string response;
    EXPECT_TRUE(fresh.GET("listZones", response));
}

TEST_F(ConnectionTest, OneTcpConnectionCarriesALoginAndTenRequests) {
    ASSERT_TRUE(Login());
    for (int i = 0; i < 10; ++i) {
        std::string response;
        ASSERT_TRUE(connection.GET("listZones", response));
    }
    EXPECT_EQ(server.Count(), 11u);
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_F(ConnectionTest, NoSecretReachesAnyLogLineWithDebugOn) {
    cstest::LogCapture log;
    connection.EnableDebug();
    const std::string password = "S3cr3t-P4ss";
    server.SetCredentials("admin", password);
    ASSERT_TRUE(Login("admin", password));
    std::string response;
    ASSERT_TRUE(connection.GET("listZones", response));
    server.Queue("listHosts", Reply{401, {}, "{}"});
    server.Queue("listHosts", Reply{401, {}, "{}"});
    EXPECT_FALSE(connection.GET("listHosts", response));  // after a new login with the same password
    EXPECT_EQ(server.Requests("login").size(), 2u);

    const std::string all = log.AllText();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.find(password), std::string::npos);
    EXPECT_EQ(all.find(server.SessionKey()), std::string::npos);
    EXPECT_EQ(all.find(server.SessionId()), std::string::npos);
    EXPECT_NE(all.find("sessionkey=*****"), std::string::npos);
    EXPECT_TRUE(log.AnyLineContains("Computed URL [http://" + server.Address() + ":8080/client/api?command=listZones"));
    EXPECT_TRUE(log.AnyLineContains("Parsed from response : Cookie = JSESSIONID=*****; Path=/client"));
}

TEST_F(ConnectionTest, ACookieWithoutANameIsMaskedWhole) {
    cstest::LogCapture log;
    connection.EnableDebug();
    server.Queue("login", LoginReply({"token123; Path=/client"}));
    ASSERT_TRUE(Login());
    EXPECT_EQ(log.AllText().find("token123"), std::string::npos) << log.AllText();
    EXPECT_TRUE(log.AnyLineContains("Parsed from response : Cookie = *****; Path=/client"));
}

TEST_F(ConnectionTest, TracesAreSilentUntilDebugIsEnabled) {
    cstest::LogCapture log;
    ASSERT_TRUE(Login());
    EXPECT_TRUE(log.Traces().empty());
}

TEST_F(ConnectionTest, GetAndPostSendTheSameQueryWithEmptyBodies) {
    ASSERT_TRUE(Login());
    std::string response = "kept until filled";
    ASSERT_TRUE(connection.GET("listZones", {"name=a", ""}, response));
    ASSERT_TRUE(connection.POST("listZones", {"name=a", ""}, response));
    const auto requests = server.Requests("listZones");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[0].Param("name"), "a");
    EXPECT_EQ(requests[0].rawQuery.find("command=listZones&name=a&&response=json"), 0u) << requests[0].rawQuery;
    EXPECT_EQ(response, cstest::Fixture("listZones.json"));
}

TEST(BuildCommandUrlTest, JoinsCommandArgumentsAndTheResponseFormatUnchanged) {
    CCloudStackConnection c;
    EXPECT_EQ(c.BuildCommandUrl("listZones", {}), "?command=listZones&response=json");
    EXPECT_EQ(c.BuildCommandUrl("listVirtualMachines", {"name=vm01"}),
              "?command=listVirtualMachines&name=vm01&response=json");
    EXPECT_EQ(c.BuildCommandUrl("queryAsyncJobResult", {"jobid=42"}),
              "?command=queryAsyncJobResult&jobid=42&response=json");
    EXPECT_EQ(c.BuildCommandUrl("x", {"", "a=b c&d#e"}), "?command=x&&a=b c&d#e&response=json");
    EXPECT_EQ(c.BuildCommandUrl("", {}), "?command=&response=json");
}

TEST(MD5HashTest, MatchesTheRfc1321Suite) {
    CCloudStackConnection c;
    EXPECT_EQ(c.MD5Hash(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(c.MD5Hash("a"), "0CC175B9C0F1B6A831C399E269772661");
    EXPECT_EQ(c.MD5Hash("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(c.MD5Hash("message digest"), "F96B697D7CB7938D525A2F31AAF161D0");
    EXPECT_EQ(c.MD5Hash("abcdefghijklmnopqrstuvwxyz"), "C3FCD3D76192E4007DFB496CCA67E13B");
    EXPECT_EQ(c.MD5Hash("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              "D174AB98D277D9F5A5611C2C9F419D9F");
    EXPECT_EQ(c.MD5Hash("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57EDF4A22BE3C955AC49DA2E2107B67A");
}

TEST(MD5HashTest, CountsEveryByteAndKeepsLeadingZeros) {
    CCloudStackConnection c;
    const std::string a("ab\0cd", 5), b("ab\0ce", 5);
    EXPECT_NE(c.MD5Hash(a), c.MD5Hash(b));
    EXPECT_NE(c.MD5Hash(a), c.MD5Hash("ab"));
    EXPECT_EQ(c.MD5Hash(std::string(1, '\0')), "93B885ADFE0DA089CDF634904FD59F71");
    // md5("jk8ssl") begins with a zero byte.
    EXPECT_EQ(c.MD5Hash("jk8ssl"), "0000000018E6137AC2CAAB16074784A6");
    for (const char* text : {"", "x", "password", "\xff\xfe"}) {
        const std::string digest = c.MD5Hash(text);
        ASSERT_EQ(digest.size(), 32u);
        EXPECT_EQ(digest.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digest;
    }
}

}  // namespace

namespace {

TEST(EndpointTest, BareHostsKeepPort8080AndUrlsMayGiveSchemePortAndPath) {
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"mgmt.example.org", "http://mgmt.example.org:8080/client/api"},
        {"10.0.0.5:9090", "http://10.0.0.5:9090/client/api"},
        {"[::1]", "http://[::1]:8080/client/api"},
        {"fe80::1", "http://[fe80::1]:8080/client/api"},
        {"https://cloud.example.org", "https://cloud.example.org/client/api"},
        {"https://cloud.example.org/", "https://cloud.example.org/client/api"},
        {"https://10.0.0.5:8443/client/api", "https://10.0.0.5:8443/client/api"},
        {"HTTP://[::1]:8080", "http://[::1]:8080/client/api"},
        {"https://proxy.example.org/cloud/client/api/", "https://proxy.example.org/cloud/client/api"},
    };
    for (const auto& form : forms) {
        CCloudStackConnection c;
        ASSERT_TRUE(c.connectWithApiKey(form.first, "key", "secret")) << form.first;
        EXPECT_EQ(c.Endpoint(), form.second) << form.first;
    }
}

TEST(EndpointTest, AnythingElseIsRefusedWithOneLineThatNeverEchoesCredentials) {
    const std::vector<std::string> refused = {"",
                                              "ftp://files.example.org",
                                              "http://admin:secret@cloud.example.org",
                                              "https://cloud.example.org/client/api?command=x",
                                              "https://cloud.example.org#top",
                                              "cloud.example.org:0",
                                              "cloud.example.org:65536",
                                              "cloud.example.org:http",
                                              "cloud.example.org:",
                                              "cloud example.org",
                                              "cloud.example.org\r\nX: y",
                                              "http://::1:8080",
                                              "http://[::1",
                                              "http://[zz]",
                                              "http://",
                                              "cloud.example.org/client/api",
                                              "http://cloud.exa$mple.org"};
    for (const std::string& server : refused) {
        cstest::LogCapture log;
        CCloudStackConnection c;
        EXPECT_FALSE(c.connect(server, "admin", "password")) << server;
        EXPECT_EQ(c.OwnFailure().lErrorCode, CloudStackSDKWrapper::CS_ERROR_INVALID_SERVER) << server;
        ASSERT_EQ(log.Errors().size(), 1u) << server;
        EXPECT_EQ(log.AllText().find("secret"), std::string::npos);
        EXPECT_TRUE(c.Endpoint().empty()) << server;
    }
}

class SessionTest : public ConnectionTest {};

TEST_F(SessionTest, UrlFormsReachTheServerAtTheirPath) {
    const std::string base = "http://" + server.Address() + ":8080";
    for (const std::string& form : {base, base + "/", base + "/client/api/", server.Address() + ":8080"}) {
        server.ClearRequests();
        ASSERT_TRUE(connection.connect(form, "admin", "password")) << form;
        EXPECT_EQ(server.Requests().front().path, "/client/api") << form;
    }
    server.ClearRequests();
    EXPECT_FALSE(connection.connect(base + "/proxy/api", "admin", "password"));
    EXPECT_EQ(server.Requests().front().path, "/proxy/api");
}

TEST_F(SessionTest, ALoginAnswerWithoutASessionIsAFailureThatLeavesNoSession) {
    struct Case {
        Reply reply;
        long code;
    };
    const std::vector<Case> cases = {
        {Reply{200, {{"Set-Cookie", "JSESSIONID=x"}}, "<html><body>Welcome</body></html>", "text/html"}, 200},
        {Reply{200, {{"Set-Cookie", "JSESSIONID=x"}}, "{\"loginresponse\":{\"username\":\"admin\"}}"},
         CloudStackSDKWrapper::CS_ERROR_LOGIN_FAILED},
        {Reply{200,
               {{"Set-Cookie", "sessionkey=k"}},
               "{\"loginresponse\":{\"sessionkey\":\"k\",\"is2faenabled\":\"true\",\"is2faverified\":\"false\"}}"},
         CloudStackSDKWrapper::CS_ERROR_LOGIN_FAILED},
    };
    for (const Case& c : cases) {
        cstest::LogCapture log;
        server.ClearRequests();
        server.Queue("login", c.reply);
        EXPECT_FALSE(Login()) << c.reply.body;
        EXPECT_EQ(connection.OwnFailure().lErrorCode, c.code) << c.reply.body;
        EXPECT_EQ(log.Errors().size(), 1u) << log.AllText();
        std::string response;
        connection.GET("listZones", response);
        const auto list = server.Requests().back();
        EXPECT_TRUE(list.Headers("Cookie").empty()) << c.reply.body;
        EXPECT_FALSE(list.Has("sessionkey")) << c.reply.body;
    }
}

TEST_F(SessionTest, CookiesWithControlCharactersAreNotSavedAndAtMostFiftyAreKept) {
    std::vector<std::string> cookies = {"JSESSIONID=a\x01X-Injected: yes", "sessionkey=K"};
    for (int i = 0; i < 60; ++i) cookies.push_back("c" + std::to_string(i) + "=v");
    server.Queue("login", LoginReply(cookies));
    cstest::LogCapture log;
    ASSERT_TRUE(Login());
    // One line for the whole answer, however many lines it had to drop.
    ASSERT_EQ(log.Errors().size(), 1u) << log.AllText();
    EXPECT_NE(log.Errors()[0].message.find(
                  "Set-Cookie lines not saved: 1 with a control character, 11 beyond the 50 cookies kept"),
              std::string::npos)
        << log.AllText();
    server.Always("listZones", Reply{200, {}, "{}"});
    std::string response;
    ASSERT_TRUE(connection.GET("listZones", response));
    const auto sent = server.Requests().back().Headers("Cookie");
    ASSERT_EQ(sent.size(), CCloudStackConnection::kMaxCookies);
    EXPECT_EQ(sent.front(), "sessionkey=K");
    EXPECT_EQ(sent.back(), "c48=v");
    EXPECT_TRUE(server.Requests().back().Headers("X-Injected").empty());
}

TEST_F(SessionTest, AnEndedSessionIsRenewedOnceByANewLogin) {
    ASSERT_TRUE(Login());
    server.EndSession();
    server.ClearRequests();
    cstest::LogCapture log;
    connection.EnableDebug();
    std::string response;
    ASSERT_TRUE(connection.GET("listZones", response));
    std::vector<std::string> commands;
    for (const auto& r : server.Requests()) commands.push_back(r.Command());
    EXPECT_EQ(commands, (std::vector<std::string>{"listZones", "login", "listZones"}));
    EXPECT_EQ(server.Requests().back().Param("sessionkey"), server.SessionKey());
    // Routine, so a trace line; the call succeeded, so no error line.
    EXPECT_TRUE(log.AnyLineContains("logging in again"));
    EXPECT_TRUE(log.Errors().empty()) << log.AllText();

    // A second 401 after the new login is the failure: no third attempt.
    server.ClearRequests();
    server.Queue("listHosts", Reply{401, {}, "{}"});
    server.Queue("listHosts", Reply{401, {}, "{}"});
    log.Clear();
    EXPECT_FALSE(connection.GET("listHosts", response));
    EXPECT_EQ(server.Requests("login").size(), 1u);
    EXPECT_EQ(server.Requests("listHosts").size(), 2u);
    ASSERT_EQ(log.Errors().size(), 1u) << log.AllText();
    EXPECT_NE(log.Errors()[0].message.find("refused it with HTTP status 401"), std::string::npos);
}

TEST_F(SessionTest, DisconnectLogsOutOnceAndForgetsTheSession) {
    ASSERT_TRUE(Login());
    const std::string key = server.SessionKey();
    server.ClearRequests();
    EXPECT_TRUE(connection.disconnect());
    ASSERT_EQ(server.Count(), 1u);
    EXPECT_EQ(server.Requests().front().Command(), "logout");
    EXPECT_EQ(server.Requests().front().Param("sessionkey"), key);
    EXPECT_TRUE(connection.disconnect());  // nothing left to end
    EXPECT_EQ(server.Count(), 1u);
    // Until the next connect nothing goes out: no request without a session, no new login.
    std::string response;
    EXPECT_FALSE(connection.GET("listZones", response));
    EXPECT_EQ(connection.OwnFailure().lErrorCode, CloudStackSDKWrapper::CS_ERROR_NOT_CONNECTED);
    EXPECT_EQ(server.Count(), 1u);
    ASSERT_TRUE(Login());
    EXPECT_TRUE(connection.GET("listZones", response));
    {
        CCloudStackConnection other;
        ASSERT_TRUE(other.connect(server.Address(), "admin", "password"));
    }
    EXPECT_EQ(server.Requests().back().Command(), "login");  // the destructor sent nothing
}

TEST_F(SessionTest, SignedRequestsCarryExactlyWhatWasSignedAndNoSession) {
    cstest::LogCapture log;
    connection.EnableDebug();
    const std::string secret = "S3cret/Key+=";
    ASSERT_TRUE(connection.connectWithApiKey(server.Address(), "AK-1 +x", secret));
    EXPECT_EQ(server.Count(), 0u);  // the key pair is checked by the first call, not here
    std::string response;
    connection.GET("listVirtualMachines", {"name=a%20b%2Bc%26d*e~f", "state=Running"}, response);
    connection.POST("stopVirtualMachine", {"id=" + std::string("x%C3%A9")}, response);
    ASSERT_EQ(server.Count(), 2u);
    for (const auto& request : server.Requests()) {
        EXPECT_TRUE(request.Headers("Cookie").empty());
        EXPECT_FALSE(request.Has("sessionkey"));
        EXPECT_EQ(request.Param("apikey"), "AK-1 +x");
        EXPECT_EQ(request.Param("signatureversion"), "3");
        const std::string expires = request.Param("expires");
        ASSERT_EQ(expires.size(), 24u) << expires;
        EXPECT_EQ(expires.substr(19), "+0000");
        // What arrived, decoded as the server decodes it, signs to the signature that came with it.
        std::vector<TeskQueryParam> received;
        for (const auto& param : request.params) received.emplace_back(param.first, param.second);
        EXPECT_EQ(TeskRequestSigner::Signature(TeskRequestSigner::CanonicalText(received), secret),
                  request.Param("signature"));
    }
    EXPECT_EQ(server.Requests().front().Param("name"), "a b+c&d*e~f");
    const std::string all = log.AllText();
    EXPECT_EQ(all.find(server.Requests().front().Param("signature")), std::string::npos);
    EXPECT_EQ(all.find(secret), std::string::npos);
    EXPECT_TRUE(log.AnyLineContains("apikey=*****"));
}

}  // namespace
