// The libcurl session against a real HTTPS release host on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/release.h"
#include "platform/linux/download/curl_url_sessions.h"
#include "tests/platform/linux/download/download_fixture.h"
#include "tests/platform/linux/download/refusing_proxy.h"
#include "tests/support/home_environment.h"
#include "tests/support/text_files.h"

namespace orbitreel::test_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

class SessionTest : public ::testing::Test {
protected:
    std::unique_ptr<UrlSession> makeSession(SessionConfiguration configuration) {
        return sessions->makeSession(configuration, delegate);
    }
    std::unique_ptr<UrlSession> makeSession() { return makeSession(host.configuration()); }

    // Runs one task to its completion.
    void run(const std::shared_ptr<DownloadTask>& task) {
        task->resume();
        ASSERT_TRUE(delegate.waitForCompletion()) << "no completion";
    }

    // A transfer cut after `cut` bytes; returns its resume data.
    Bytes cutDownload(const std::string& path, std::uint64_t cut) {
        host.server().fault(path, release_host::Fault::cut(cut));
        RecordingDelegate recorder;
        auto session = sessions->makeSession(host.configuration(), recorder);
        session->downloadTask(TestReleaseHost::url(path))->resume();
        EXPECT_TRUE(recorder.waitForCompletion());
        EXPECT_TRUE(recorder.error.has_value());
        if (!recorder.error || !recorder.error->resumeData) {
            ADD_FAILURE() << "no resume data";
            return {};
        }
        EXPECT_EQ(recorder.error->error.localizedDescription(), "Se perdió la conexión con el servidor.");
        return *recorder.error->resumeData;
    }

    TestReleaseHost host;
    HomeEnvironment environment{host.folder() / "home", host.folder() / "tmp"};
    std::unique_ptr<UrlSessions> sessions = makeCurlUrlSessions(environment);
    RecordingDelegate delegate;
};

TEST_F(SessionTest, HandsOverTheWholeBodyOnTheWorkerAndRemovesItAfterTheCall) {
    Bytes content = patternBytes(3'000'000);
    host.server().serve("/release.dmg", release_host::Entity::fromBytes(content, "\"v1\""));
    auto session = makeSession();
    auto task = session->downloadTask(TestReleaseHost::url("/release.dmg"));
    run(task);

    EXPECT_FALSE(delegate.error.has_value());
    ASSERT_TRUE(delegate.body.has_value());
    EXPECT_TRUE(*delegate.body == content);
    ASSERT_TRUE(delegate.finalResponse.has_value());
    EXPECT_EQ(delegate.finalResponse->statusCode, 200);
    EXPECT_EQ(delegate.finalResponse->url, "https://orbitreel.app/release.dmg");
    EXPECT_FALSE(std::filesystem::exists(delegate.handedOver));
    EXPECT_THAT(filesIn(host.partialsFolder()), IsEmpty());

    // Progress grows to the whole file, and its deltas add up to it.
    ASSERT_FALSE(delegate.totals.empty());
    EXPECT_TRUE(std::is_sorted(delegate.totals.begin(), delegate.totals.end()));
    EXPECT_EQ(delegate.totals.back(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(delegate.reportedDelta, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(delegate.order.back(), "complete");
    EXPECT_EQ(delegate.order[delegate.order.size() - 2], "finished");

    // One thread for every call, and not this one.
    EXPECT_EQ(delegate.threads.size(), 1u);
    EXPECT_FALSE(delegate.threads.contains(std::this_thread::get_id()));
}

TEST_F(SessionTest, PutsEachRedirectToTheDelegateAndFollowsOnlyWhatItAccepts) {
    Bytes content = patternBytes(10'000);
    host.server().serve("/files/release.dmg", release_host::Entity::fromBytes(content, "\"v1\""));
    host.server().redirect("/latest", "/hop", 301);
    host.server().redirect("/hop", "https://orbitreel.app/files/release.dmg", 307);
    auto session = makeSession();
    run(session->downloadTask(TestReleaseHost::url("/latest")));

    EXPECT_THAT(delegate.redirects,
                ElementsAre("https://orbitreel.app/hop", "https://orbitreel.app/files/release.dmg"));
    ASSERT_TRUE(delegate.body.has_value());
    EXPECT_TRUE(*delegate.body == content);
    EXPECT_EQ(delegate.finalResponse->url, "https://orbitreel.app/files/release.dmg");
    EXPECT_FALSE(delegate.error.has_value());
}

TEST_F(SessionTest, ARefusedRedirectIsTheFinalResponseAndCompletesWithoutError) {
    host.server().serve("/elsewhere.dmg", release_host::Entity::fromBytes(patternBytes(1000), "\"v1\""));
    const std::vector<std::string> targets = {
        "http://orbitreel.app/elsewhere.dmg",
        "https://mirror.example/elsewhere.dmg",
        "https://cdn.orbitreel.app/elsewhere.dmg",
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        RecordingDelegate refusing;
        refusing.followRedirect = [](const UrlRequest&) { return false; };
        host.server().redirect("/moved", target, 302);
        auto session = sessions->makeSession(host.configuration(), refusing);
        session->downloadTask(TestReleaseHost::url("/moved"))->resume();
        ASSERT_TRUE(refusing.waitForCompletion());

        EXPECT_THAT(refusing.redirects, ElementsAre(target));
        ASSERT_TRUE(refusing.finalResponse.has_value());
        EXPECT_EQ(refusing.finalResponse->statusCode, 302);
        EXPECT_EQ(refusing.finalResponse->url, "https://orbitreel.app/moved");
        EXPECT_FALSE(refusing.error.has_value());
        EXPECT_THAT(refusing.order, ElementsAre("redirect", "finished", "complete"));
        EXPECT_THAT(filesIn(host.partialsFolder()), IsEmpty());
    }
    for (const auto& record : host.server().requests()) EXPECT_EQ(record.path, "/moved");
}

// The host streams these bodies for as long as anyone reads them, so each task
// can only complete if the session stopped reading; the outcome must be the
// one a short body gets.
TEST_F(SessionTest, ABodyThatIsDroppedIsNotReadToItsEndAndTheOutcomeStaysTheSame) {
    Bytes content = patternBytes(300'000);
    host.server().serve("/release.dmg", release_host::Entity::fromBytes(content, "\"v1\""));
    host.server().redirect("/latest", "/release.dmg", 302);
    const auto endless = release_host::Fault::endless();
    const auto hang = std::chrono::seconds(120);

    // A redirect followed: the next hop's body is the download.
    host.server().fault("/latest", endless);
    {
        RecordingDelegate recorder;
        auto session = sessions->makeSession(host.configuration(), recorder);
        session->downloadTask(TestReleaseHost::url("/latest"))->resume();
        ASSERT_TRUE(recorder.waitForCompletion(hang));
        EXPECT_FALSE(recorder.error.has_value());
        EXPECT_THAT(recorder.redirects, ElementsAre("https://orbitreel.app/release.dmg"));
        ASSERT_TRUE(recorder.body.has_value());
        EXPECT_TRUE(*recorder.body == content);
    }
    // A redirect refused: it is the final response, without a body or an error.
    host.server().fault("/latest", endless);
    {
        RecordingDelegate recorder;
        recorder.followRedirect = [](const UrlRequest&) { return false; };
        auto session = sessions->makeSession(host.configuration(), recorder);
        session->downloadTask(TestReleaseHost::url("/latest"))->resume();
        ASSERT_TRUE(recorder.waitForCompletion(hang));
        EXPECT_FALSE(recorder.error.has_value());
        EXPECT_THAT(recorder.order, ElementsAre("redirect", "finished", "complete"));
        EXPECT_EQ(recorder.finalResponse->statusCode, 302);
        EXPECT_TRUE(recorder.body.has_value() && recorder.body->empty());
    }
    // Another status for a resumed request: final, and the partial stays.
    Bytes resumeData = cutDownload("/release.dmg", 100'000);
    const auto partials = filesIn(host.partialsFolder());
    host.server().respond("/release.dmg", 503);
    host.server().fault("/release.dmg", endless);
    {
        RecordingDelegate recorder;
        auto session = sessions->makeSession(host.configuration(), recorder);
        session->downloadTaskWithResumeData(resumeData)->resume();
        ASSERT_TRUE(recorder.waitForCompletion(hang));
        EXPECT_FALSE(recorder.error.has_value());
        EXPECT_EQ(recorder.finalResponse->statusCode, 503);
        EXPECT_TRUE(recorder.body.has_value() && recorder.body->empty());
        EXPECT_EQ(host.server().requests().back().range, "bytes=100000-");
        EXPECT_EQ(filesIn(host.partialsFolder()), partials);
    }
}

TEST_F(SessionTest, ACutLeavesResumeDataAndTheResumedTaskFetchesOnlyTheRest) {
    Bytes content = patternBytes(1'000'000);
    host.server().serve("/release.dmg", release_host::Entity::fromBytes(content, "\"v1\""));
    Bytes resumeData = cutDownload("/release.dmg", 400'000);

    // A new session, as after the installer was closed and opened again.
    auto session = makeSession();
    run(session->downloadTaskWithResumeData(resumeData));

    EXPECT_FALSE(delegate.error.has_value());
    ASSERT_TRUE(delegate.body.has_value());
    EXPECT_TRUE(*delegate.body == content);
    EXPECT_EQ(delegate.finalResponse->statusCode, 206);
    auto last = host.server().requests().back();
    EXPECT_EQ(last.range, "bytes=400000-");
    EXPECT_EQ(last.ifRange, "\"v1\"");
    EXPECT_EQ(last.bodyBytesSent, 600'000u);
    // Progress counts the bytes already on disk.
    ASSERT_FALSE(delegate.totals.empty());
    EXPECT_GT(delegate.totals.front(), 400'000);
    EXPECT_EQ(delegate.totals.back(), 1'000'000);
    EXPECT_EQ(delegate.reportedDelta, 600'000);
    EXPECT_THAT(filesIn(host.partialsFolder()), IsEmpty());
}

// A validator goes into the resume data and then into a request header as it
// is. One that cannot must not be offered: the resume data could not be
// written, or the next start would fail on it.
TEST_F(SessionTest, AValidatorThatCannotGoIntoTheResumeDataAsItIsLeavesNone) {
    auto withDate = [](std::string date) {
        auto entity = release_host::Entity::fromBytes(patternBytes(300'000), "W/\"weak\"");
        entity.lastModified = std::move(date);
        return entity;
    };
    const std::vector<std::pair<std::string, release_host::Entity>> cases = {
        {"ETag not in UTF-8", release_host::Entity::fromBytes(patternBytes(300'000), "\"v\xb1\"")},
        {"ETag with a control character", release_host::Entity::fromBytes(patternBytes(300'000),
                                                                          "\"v\x0b"
                                                                          "1\"")},
        {"date with a control character", withDate("Wed, 21 Oct 2015\x01 07:28:00 GMT")},
    };
    for (const auto& [name, entity] : cases) {
        SCOPED_TRACE(name);
        host.server().serve("/release.dmg", entity);
        host.server().fault("/release.dmg", release_host::Fault::cut(100'000));
        RecordingDelegate recorder;
        auto session = sessions->makeSession(host.configuration(), recorder);
        session->downloadTask(TestReleaseHost::url("/release.dmg"))->resume();
        ASSERT_TRUE(recorder.waitForCompletion());
        ASSERT_TRUE(recorder.error.has_value());
        EXPECT_EQ(recorder.error->error.localizedDescription(), "Se perdió la conexión con el servidor.");
        EXPECT_FALSE(recorder.error->resumeData.has_value());
        EXPECT_THAT(filesIn(host.partialsFolder()), IsEmpty());
    }
}

TEST_F(SessionTest, AResumedTaskStartsOverWhenTheServerSendsTheWholeFile) {
    Bytes first = patternBytes(500'000, 1), second = patternBytes(700'000, 2);
    struct Case {
        const char* name;
        bool changeEntity;
    };
    for (Case c : {Case{"file changed", true}, Case{"range ignored", false}}) {
        SCOPED_TRACE(c.name);
        host.server().serve("/release.dmg", release_host::Entity::fromBytes(first, "\"v1\""));
        Bytes resumeData = cutDownload("/release.dmg", 200'000);
        Bytes expected = first;
        if (c.changeEntity) {
            host.server().serve("/release.dmg", release_host::Entity::fromBytes(second, "\"v2\""));
            expected = second;
        } else {
            host.server().fault("/release.dmg", release_host::Fault::wholeFileForRanges());
        }
        RecordingDelegate recorder;
        auto session = sessions->makeSession(host.configuration(), recorder);
        session->downloadTaskWithResumeData(resumeData)->resume();
        ASSERT_TRUE(recorder.waitForCompletion());

        EXPECT_FALSE(recorder.error.has_value());
        EXPECT_EQ(recorder.finalResponse->statusCode, 200);
        ASSERT_TRUE(recorder.body.has_value());
        EXPECT_TRUE(*recorder.body == expected);
        EXPECT_EQ(recorder.totals.back(), static_cast<std::int64_t>(expected.size()));
    }
}

TEST_F(SessionTest, AResumedRequestAnsweredWithAnotherStatusIsFinalAndKeepsThePartial) {
    Bytes content = patternBytes(300'000);
    host.server().serve("/release.dmg", release_host::Entity::fromBytes(content, "\"v1\""));
    Bytes resumeData = cutDownload("/release.dmg", 100'000);
    const auto partials = filesIn(host.partialsFolder());

    for (int status : {404, 500, 416, 204}) {
        SCOPED_TRACE(status);
        host.server().respond("/release.dmg", status);
        RecordingDelegate recorder;
        auto session = sessions->makeSession(host.configuration(), recorder);
        session->downloadTaskWithResumeData(resumeData)->resume();
        ASSERT_TRUE(recorder.waitForCompletion());

        EXPECT_FALSE(recorder.error.has_value());
        ASSERT_TRUE(recorder.finalResponse.has_value());
        EXPECT_EQ(recorder.finalResponse->statusCode, status);
        ASSERT_TRUE(recorder.body.has_value());
        EXPECT_TRUE(recorder.body->empty());
        EXPECT_EQ(host.server().requests().back().range, "bytes=100000-");
        EXPECT_EQ(filesIn(host.partialsFolder()), partials);
    }
    // The same resume data still continues once the host is back.
    host.server().serve("/release.dmg", release_host::Entity::fromBytes(content, "\"v1\""));
    run(makeSession()->downloadTaskWithResumeData(resumeData));
    ASSERT_TRUE(delegate.body.has_value());
    EXPECT_TRUE(*delegate.body == content);
    EXPECT_EQ(host.server().requests().back().bodyBytesSent, 200'000u);
}

TEST_F(SessionTest, AResumedTaskThatCannotGoOnFailsAndOffersResumeDataOnlyForAPassingFault) {
    host.server().serve("/release.dmg", release_host::Entity::fromBytes(patternBytes(300'000), "\"v1\""));
    const std::string cannotContinue = "El servidor no pudo continuar la descarga (respuesta 206).";
    const std::string nonsense = "El servidor mandó una respuesta que no tiene sentido.";
    auto withHeaders = [](std::optional<std::string> range, std::optional<std::string> length) {
        release_host::Fault fault;
        fault.contentRange = std::move(range);
        fault.contentLength = std::move(length);
        return fault;
    };
    struct Case {
        std::string name;
        std::optional<std::string> url;  // a changed URL in the resume data
        std::optional<release_host::Fault> fault;
        std::string description;
        bool requested;
        bool resumeData;
    };
    const std::vector<Case> cases = {
        {"plain http",
         "http://orbitreel.app/release.dmg",
         {},
         "Solo se descargan archivos por una conexión segura (HTTPS).",
         false,
         false},
        {"malformed", "https://orbitreel.app:99999/release.dmg", {}, "", false, false},
        {"length near 2^63 with no total",
         {},
         withHeaders("bytes 100000-299999/*", "9223372036854775000"),
         cannotContinue,
         true,
         false},
        {"range past its total", {}, withHeaders("bytes 100000-399999/300000", {}), cannotContinue, true, false},
        {"range to the largest offset",
         {},
         withHeaders("bytes 100000-9223372036854775807/*", {}),
         cannotContinue,
         true,
         false},
        {"length past 64 bits", {}, withHeaders({}, "99999999999999999999"), nonsense, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes resumeData = cutDownload("/release.dmg", 100'000);
        if (c.url) {
            auto json = nlohmann::json::parse(resumeData.begin(), resumeData.end());
            json["url"] = *c.url;
            std::string text = json.dump();
            resumeData = Bytes(text.begin(), text.end());
        }
        if (c.fault) host.server().fault("/release.dmg", *c.fault);
        auto before = host.server().requests().size();

        RecordingDelegate recorder;
        auto session = sessions->makeSession(host.configuration(), recorder);
        session->downloadTaskWithResumeData(resumeData)->resume();
        ASSERT_TRUE(recorder.waitForCompletion());
        ASSERT_TRUE(recorder.error.has_value());
        if (!c.description.empty()) {
            EXPECT_EQ(recorder.error->error.localizedDescription(), c.description);
        }
        EXPECT_EQ(recorder.error->resumeData.has_value(), c.resumeData);
        EXPECT_EQ(host.server().requests().size() > before, c.requested);
        EXPECT_FALSE(recorder.body.has_value());
        if (!c.resumeData) {
            EXPECT_THAT(filesIn(host.partialsFolder()), IsEmpty());
        }
    }
}

TEST_F(SessionTest, UnusableResumeDataFailsTheTaskAndTouchesNoFile) {
    host.server().serve("/release.dmg", release_host::Entity::fromBytes(patternBytes(300'000), "\"v1\""));
    Bytes valid = cutDownload("/release.dmg", 100'000);
    auto before = host.server().requests().size();
    std::filesystem::create_directories(host.folder() / "outside");
    writeText(host.folder() / "outside/download-00ff.part", "keep me");

    auto blob = [&](auto&& change) {
        nlohmann::json json = nlohmann::json::parse(valid.begin(), valid.end());
        change(json);
        std::string text = json.dump();
        return Bytes(text.begin(), text.end());
    };
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"garbage", Bytes{'n', 'o', 't', ' ', 'j', 's', 'o', 'n'}},
        {"empty", Bytes{}},
        {"other format", blob([](auto& j) { j["format"] = 2; })},
        {"no format", blob([](auto& j) { j.erase("format"); })},
        {"outside the folder", blob([](auto& j) { j["partial"] = "../outside/download-00ff.part"; })},
        {"absolute path",
         blob([&](auto& j) { j["partial"] = (host.folder() / "outside/download-00ff.part").string(); })},
        {"not ours", blob([](auto& j) { j["partial"] = "notes.txt"; })},
        {"header injection", blob([](auto& j) { j["validator"] = "\"v1\"\r\nX-Evil: 1"; })},
        {"no bytes", blob([](auto& j) { j["bytes"] = 0; })},
    };
    auto partialsBefore = filesIn(host.partialsFolder());
    ASSERT_EQ(partialsBefore.size(), 1u);
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        RecordingDelegate recorder;
        auto session = sessions->makeSession(host.configuration(), recorder);
        session->downloadTaskWithResumeData(data)->resume();
        ASSERT_TRUE(recorder.waitForCompletion());
        ASSERT_TRUE(recorder.error.has_value());
        EXPECT_FALSE(recorder.error->resumeData.has_value());
        EXPECT_EQ(recorder.error->error.localizedDescription(),
                  "Los datos para continuar la descarga no sirven; la próxima vez empieza de nuevo.");
        EXPECT_EQ(filesIn(host.partialsFolder()), partialsBefore);
    }
    EXPECT_EQ(readText(host.folder() / "outside/download-00ff.part"), "keep me");
    EXPECT_EQ(host.server().requests().size(), before);

    // A well-formed blob whose partial file no longer matches is refused too.
    std::filesystem::resize_file(host.partialsFolder() / partialsBefore.front(), 99'999);
    RecordingDelegate recorder;
    auto session = sessions->makeSession(host.configuration(), recorder);
    session->downloadTaskWithResumeData(valid)->resume();
    ASSERT_TRUE(recorder.waitForCompletion());
    ASSERT_TRUE(recorder.error.has_value());
    EXPECT_FALSE(recorder.error->resumeData.has_value());
    EXPECT_EQ(host.server().requests().size(), before);
}

TEST_F(SessionTest, NoProgressForTheRequestTimeOutFailsTheTask) {
    host.server().serve("/release.dmg", release_host::Entity::fromBytes(patternBytes(400'000), "\"v1\""));
    auto configuration = host.configuration();
    configuration.timeoutIntervalForRequest = 0.5;

    // Stalled after some bytes: the bytes on disk can be continued.
    host.server().fault("/release.dmg", release_host::Fault::stall(150'000));
    {
        RecordingDelegate recorder;
        auto session = sessions->makeSession(configuration, recorder);
        session->downloadTask(TestReleaseHost::url("/release.dmg"))->resume();
        ASSERT_TRUE(recorder.waitForCompletion());
        ASSERT_TRUE(recorder.error.has_value());
        EXPECT_EQ(recorder.error->error.localizedDescription(), "Se agotó el tiempo de espera de la conexión.");
        ASSERT_TRUE(recorder.error->resumeData.has_value());
        auto json = nlohmann::json::parse(recorder.error->resumeData->begin(), recorder.error->resumeData->end());
        EXPECT_EQ(json["bytes"], 150'000);
    }
    // The whole task has its own limit, however the bytes trickle in.
    host.server().fault("/release.dmg", release_host::Fault::stall(150'000));
    {
        auto whole = host.configuration();
        whole.timeoutIntervalForRequest = 60;
        whole.timeoutIntervalForResource = 0.5;
        RecordingDelegate recorder;
        auto session = sessions->makeSession(whole, recorder);
        session->downloadTask(TestReleaseHost::url("/release.dmg"))->resume();
        ASSERT_TRUE(recorder.waitForCompletion());
        ASSERT_TRUE(recorder.error.has_value());
        EXPECT_EQ(recorder.error->error.localizedDescription(), "Se agotó el tiempo de espera de la conexión.");
        EXPECT_TRUE(recorder.error->resumeData.has_value());
    }
    // Stalled before the first byte: nothing to continue, nothing left behind.
    host.server().fault("/release.dmg", release_host::Fault::stall(0));
    {
        RecordingDelegate recorder;
        auto session = sessions->makeSession(configuration, recorder);
        session->downloadTask(TestReleaseHost::url("/release.dmg"))->resume();
        ASSERT_TRUE(recorder.waitForCompletion());
        ASSERT_TRUE(recorder.error.has_value());
        EXPECT_EQ(recorder.error->error.localizedDescription(), "Se agotó el tiempo de espera de la conexión.");
        EXPECT_FALSE(recorder.error->resumeData.has_value());
    }
}

TEST_F(SessionTest, TransferErrorsCarrySpanishDescriptions) {
    host.server().serve("/release.dmg", release_host::Entity::fromBytes(patternBytes(1000), "\"v1\""));
    auto untrusted = host.configuration();
    untrusted.trustedCertificates.reset();  // the system's authorities do not know ours

    auto closedPort = host.configuration();
    {
        // A port that was free a moment ago and has no listener now.
        release_host::Server probe(host.certificates());
        closedPort.connectHostTo->port = probe.port();
    }
    // A name our certificate does not carry, connected to our host anyway.
    auto otherName = host.configuration();
    otherName.connectHostTo->otherHosts.push_back("impostor.example");

    auto unknownHost = host.configuration();
    unknownHost.connectHostTo.reset();

    const std::vector<std::tuple<std::string, SessionConfiguration, std::string>> cases = {
        {"untrusted", untrusted, "No se pudo establecer una conexión segura con el servidor."},
        {"wrong name", otherName, "No se pudo establecer una conexión segura con el servidor."},
        {"refused", closedPort, "El servidor rechazó la conexión."},
        {"unknown host", unknownHost, "No se encontró el servidor de descargas."},
    };
    for (const auto& [name, configuration, text] : cases) {
        SCOPED_TRACE(name);
        RecordingDelegate recorder;
        auto session = sessions->makeSession(configuration, recorder);
        std::string url = name == "unknown host" ? "https://no-such-host.invalid/release.dmg"
                          : name == "wrong name" ? "https://impostor.example/release.dmg"
                                                 : TestReleaseHost::url("/release.dmg");
        session->downloadTask(url)->resume();
        ASSERT_TRUE(recorder.waitForCompletion());
        ASSERT_TRUE(recorder.error.has_value());
        EXPECT_EQ(recorder.error->error.localizedDescription(), text);
        EXPECT_FALSE(recorder.error->resumeData.has_value());
        EXPECT_FALSE(recorder.body.has_value());
    }
    EXPECT_THAT(filesIn(host.partialsFolder()), IsEmpty());
}

TEST_F(SessionTest, AFailureTheProxyCausesNamesTheProxyButNeverItsCredentials) {
    // The session takes its proxy from the environment, as libcurl reads it;
    // the test's direct route to the host would bypass any proxy.
    auto proxied = host.configuration();
    proxied.connectHostTo.reset();
    RefusingProxy askingCredentials(407);
    RefusingProxy refusingTunnel(403);
    const std::string closed = std::to_string(closedLoopbackPort());
    auto proxy = [](const std::string& address) { return "http://ann:s3cr3t-pw@" + address; };
    ScopedVariable capitals("HTTPS_PROXY", std::nullopt);
    ScopedVariable all("all_proxy", std::nullopt);
    ScopedVariable noProxyCapitals("NO_PROXY", std::nullopt);

    struct Case {
        std::string proxy;
        std::optional<std::string> noProxy;
        std::string url;
        std::string text;
    };
    const std::string release = TestReleaseHost::url("/release.dmg");
    const std::vector<Case> cases = {
        {proxy("127.0.0.1:" + std::to_string(askingCredentials.port())), std::nullopt, release,
         "El proxy rechazó el usuario o la contraseña. Revisá la configuración del proxy."},
        {proxy("127.0.0.1:" + std::to_string(refusingTunnel.port())), std::nullopt, release,
         "El proxy no dejó pasar la conexión con el servidor (respuesta 403). Revisá la configuración del proxy."},
        {proxy("127.0.0.1:" + closed), std::nullopt, release,
         "No se pudo conectar con el proxy. Revisá la configuración del proxy."},
        {proxy("no-such-proxy.invalid:3128"), std::nullopt, release,
         "No se encontró el proxy. Revisá la configuración del proxy."},
        // A host that no_proxy names is reached directly: its refusal is the server's.
        {proxy("127.0.0.1:" + closed), "localhost, 127.0.0.1", "https://127.0.0.1:" + closed + "/release.dmg",
         "El servidor rechazó la conexión."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy + " " + c.url);
        ScopedVariable httpsProxy("https_proxy", c.proxy);
        ScopedVariable noProxy("no_proxy", c.noProxy);
        RecordingDelegate recorder;
        auto session = sessions->makeSession(proxied, recorder);
        session->downloadTask(c.url)->resume();
        ASSERT_TRUE(recorder.waitForCompletion());
        ASSERT_TRUE(recorder.error.has_value());
        const std::string text = recorder.error->error.localizedDescription();
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
        EXPECT_EQ(text.find("ann"), std::string::npos);
    }
    // Each refusing proxy was asked, with the credentials, for a tunnel to the host.
    for (const RefusingProxy* asked : {&askingCredentials, &refusingTunnel}) {
        ASSERT_THAT(asked->requests(), SizeIs(1));
        EXPECT_THAT(asked->requests().front(), StartsWith("CONNECT orbitreel.app:443 "));
        EXPECT_THAT(asked->requests().front(), HasSubstr("Proxy-Authorization: Basic YW5uOnMzY3IzdC1wdw=="));
    }
    EXPECT_THAT(host.server().requests(), IsEmpty());
}

TEST_F(SessionTest, StalePartialsAreClearedButOnesThatResumeDataNamesAreKept) {
    host.server().serve("/release.dmg", release_host::Entity::fromBytes(patternBytes(300'000), "\"v1\""));
    Bytes resumeData = cutDownload("/release.dmg", 100'000);
    auto kept = filesIn(host.partialsFolder());
    writeText(host.partialsFolder() / "download-0123456789abcdef0123456789abcdef.part", "stale");

    // The resumed task exists (not started yet) while a fresh one runs.
    auto session = makeSession();
    auto resumed = session->downloadTaskWithResumeData(resumeData);
    run(session->downloadTask(TestReleaseHost::url("/release.dmg")));
    EXPECT_EQ(filesIn(host.partialsFolder()), kept);

    RecordingDelegate recorder;
    auto second = sessions->makeSession(host.configuration(), recorder);
    second->downloadTaskWithResumeData(resumeData)->resume();
    ASSERT_TRUE(recorder.waitForCompletion());
    EXPECT_FALSE(recorder.error.has_value());
    EXPECT_THAT(filesIn(host.partialsFolder()), IsEmpty());
}

TEST_F(SessionTest, EndingTheSessionStopsARunningTransferWithoutFurtherCalls) {
    host.server().serve("/release.dmg", release_host::Entity::fromBytes(patternBytes(400'000), "\"v1\""));
    host.server().fault("/release.dmg", release_host::Fault::stall(100'000));
    auto session = makeSession();
    session->downloadTask(TestReleaseHost::url("/release.dmg"))->resume();
    ASSERT_TRUE(host.server().waitForStall("/release.dmg", std::chrono::seconds(30)));
    session.reset();

    EXPECT_EQ(delegate.completions, 0);
    EXPECT_THAT(filesIn(host.partialsFolder()), IsEmpty());
}

}  // namespace
}  // namespace orbitreel::test_support
