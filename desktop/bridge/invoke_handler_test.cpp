/*
 * Drives invoke_handler directly against a registry declared in the fixture and a fake
 * application. It checks how JSON and raw arguments are bound or refused, how each answer form
 * reaches the page, which names are left unhandled, and that worker and deferred bodies run off
 * the calling thread. Each body increments `runs`, so a refusal can be told apart from a body that
 * ran and failed. Main-thread answers are read from an Outcome, and threaded ones are awaited
 * through a mutex and condition variable. The last two tests exercise Workers alone.
 */
#include "bridge/invoke_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "bridge/binding.h"
#include "bridge/workers.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

// Managed state for the notification commands; the fixture does not manage it, so each test
// decides whether state lookup succeeds.
struct NotificationStub {
  int hovered_calls = 0;
};

// handled is invoke_handler's return value; response stays empty when the responder was never
// called.
struct Outcome {
  bool handled = false;
  std::optional<shell::Response> response;
};

class InvokeHandlerTest : public ::testing::Test {
 protected:
  InvokeHandlerTest() {
    // Workers are managed before any call so worker and deferred commands can find them; the
    // fixture keeps its own pointer to close them later.
    app.state().manage(workers);
    // Echoes every bound argument back, so the answer shows the exact values that were bound,
    // including full 64-bit numbers.
    registry.declare(command(
        "read_downloaded_file", {"main"},

        [this](shell::Application&, const std::string& user, const std::string& file, std::uint64_t start,
               std::uint64_t end) -> CommandResult {
          ++runs;
          return Answer::of(Json{{"user", user}, {"file", file}, {"start", start}, {"end", end}});
        },
        arg::app(), arg::text("userId"), arg::text("fileId"), arg::u64("start"), arg::u64("end")));
    // Returns a plain Json, which becomes a JSON answer, and counts its calls on the managed stub.
    registry.declare(command(
        "set_notification_hovered", {"main"},

        [this](shell::Application&, NotificationStub& state, bool hovered) {
          ++runs;
          ++state.hovered_calls;
          return Json(hovered);
        },
        arg::app(), arg::state<NotificationStub>("state"), arg::boolean("hovered")));
    // Answers through a shell::Status: success becomes a null answer, and id "bad" becomes a
    // failure carrying the body's text.
    registry.declare(command(
        "open_message_notification", {"main"},

        [this](shell::Application&, NotificationStub&, const std::string& id) -> shell::Status {
          ++runs;
          if (id == "bad") return shell::fail("无法打开");
          return {};
        },
        arg::app(), arg::state<NotificationStub>("state"), arg::text("id")));
    // Returns nothing and takes no application argument, so a successful call answers null.
    registry.declare(command(
        "save_identity_key", {"main"}, [this](const std::string&, const std::string&) { ++runs; }, arg::text("secret"),
        arg::text("public")));
    // Takes the request as it came. A non-raw request fails the body's own check, a missing
    // filename header answers null, and the header text is answered without decoding.
    registry.declare(command(
        "store_downloaded_file", {"main"},

        [this](shell::Application&, const RawRequest& request) -> CommandResult {
          ++runs;
          if (!request.raw) return std::unexpected(std::string("文件内容无效"));
          const std::string* name = request.header("x-vemora-filename");
          if (!name) return Answer::null();
          return Answer::of(*name);
        },
        arg::app(), arg::raw()));
    // Answers `start` bytes, each of value 7, as a raw response, so the byte count proves what was
    // bound.
    registry.declare(command(
        "read_attachment_range", {"main"},
        [this](std::uint64_t start) {
          ++runs;
          return Answer::raw(std::vector<std::uint8_t>(start, 7));
        },
        arg::u64("start")));
  }

  // Builds a non-raw call with the JSON text as payload bytes and no headers; the text is not
  // checked here, so bad JSON reaches the handler.
  Outcome call(std::string name, std::string json_args) {
    shell::Call c{"main", std::move(name), {false, {json_args.begin(), json_args.end()}}, {}};
    return call(std::move(c));
  }
  Outcome call(shell::Call c) {
    Outcome out;
    // The responder writes into a local Outcome, so this helper is used only where the answer
    // comes before invoke_handler returns: main-thread bodies, and refusals made before any thread
    // runs.
    shell::Responder responder([&out](shell::Response r) { out.response = std::move(r); });
    out.handled = invoke_handler(registry, app, c, responder);
    return out;
  }

  shell::fake::FakeApplication app;
  std::shared_ptr<Workers> workers = std::make_shared<Workers>();
  CommandRegistry registry;
  // Counts body runs across all commands; tests compare it before and after a call.
  int runs = 0;
};

TEST_F(InvokeHandlerTest, BindsJsonArgumentsByTheirRules) {
  // Managed here so the notification commands can bind their state argument.
  app.state().manage(std::make_shared<NotificationStub>());
  struct Case {
    const char* command;
    const char* args;
    const char* refusal_part;  // nullptr: accepted and the body ran
  };
  // Worked cases: 18446744073709551615 (2^64 - 1) is accepted, while 18446744073709551616 parses
  // as floating point and is refused. 1.0 and 1e3 are floats and are refused even though their
  // values are whole numbers. -0 is refused on either key. "0", null and 1 are refused as the
  // wrong type, with no coercion; the same holds for `hovered` with 1, 0 and "true". An array,
  // truncated JSON and an empty payload are all reported against `userId`, the first keyed
  // argument. Extra keys such as `extra` are ignored.
  const Case cases[] = {
      {"read_downloaded_file", R"({"userId":"u","fileId":"f","start":0,"end":4194304})", nullptr},
      {"read_downloaded_file", R"({"userId":"","fileId":"f","start":18446744073709551615,"end":0})", nullptr},
      {"read_downloaded_file", R"({"userId":"u","fileId":"f","start":1.5,"end":0})", "`start`"},
      {"read_downloaded_file", R"({"userId":"u","fileId":"f","start":-1,"end":0})", "`start`"},
      {"read_downloaded_file", R"({"userId":"u","fileId":"f","start":-0,"end":0})", "`start`"},
      {"read_downloaded_file", R"({"userId":"u","fileId":"f","start":0,"end":-0})", "`end`"},
      {"read_downloaded_file", R"({"userId":"u","fileId":"f","start":"0","end":0})", "`start`"},
      {"read_downloaded_file", R"({"userId":"u","fileId":"f","start":1.0,"end":0})", "`start`"},
      {"read_downloaded_file", R"({"userId":"u","fileId":"f","start":1e3,"end":0})", "`start`"},
      {"read_downloaded_file", R"({"userId":"u","fileId":"f","start":18446744073709551616,"end":0})", "`start`"},
      {"read_downloaded_file", R"({"userId":"u","fileId":"f","start":null,"end":0})", "`start`"},
      {"read_downloaded_file", R"({"userId":1,"fileId":"f","start":0,"end":0})", "`userId`"},
      {"read_downloaded_file", R"({"userId":null,"fileId":"f","start":0,"end":0})", "`userId`"},
      // Binding stops at the first failing argument in table order.
      {"read_downloaded_file", R"({"fileId":7,"start":-1})", "`userId`"},
      {"read_downloaded_file", R"([1,2])", "`userId`"},
      {"read_downloaded_file", R"({"userId":)", "`userId`"},
      {"read_downloaded_file", "", "`userId`"},
      {"set_notification_hovered", R"({"hovered":true})", nullptr},
      {"set_notification_hovered", R"({"hovered":1})", "`hovered`"},
      {"set_notification_hovered", R"({"hovered":"true"})", "`hovered`"},
      {"set_notification_hovered", R"({"hovered":0})", "`hovered`"},
      {"open_message_notification", R"({"id":"n1","extra":[1,2],"hovered":5})", nullptr},
      {"save_identity_key", R"({"secret":"s"})", "`public`"},
      {"save_identity_key", R"({"secret":"s","public":"p"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // Taken per case, so the check below measures only this call.
    int before = runs;
    Outcome out = call(c.command, c.args);
    ASSERT_TRUE(out.handled);
    ASSERT_TRUE(out.response);
    if (c.refusal_part) {
      EXPECT_EQ(out.response->kind, shell::Response::Kind::Error);
      EXPECT_NE(out.response->error.find(c.refusal_part), std::string::npos) << out.response->error;
      // The refusal must name both the argument and the command, as invalid_argument's format
      // does.
      EXPECT_NE(out.response->error.find(std::string("`") + c.command + "`"), std::string::npos) << out.response->error;
      // Refusals happen before the body, so a refused case leaves the count unchanged.
      EXPECT_EQ(runs, before) << "the body ran after a refusal";
    } else {
      EXPECT_EQ(out.response->kind, shell::Response::Kind::Json) << out.response->error;
      EXPECT_EQ(runs, before + 1);
    }
  }
}

TEST_F(InvokeHandlerTest, UnsignedArgumentsKeepAllSixtyFourBits) {
  // 9223372036854775807 is the largest signed 64-bit value and 18446744073709551615 the largest
  // unsigned one; both must survive binding and the JSON echo.
  Outcome out = call("read_downloaded_file",
                     R"({"userId":"u","fileId":"f","start":9223372036854775807,"end":18446744073709551615})");
  ASSERT_TRUE(out.response);
  Json answer = Json::parse(out.response->json_text);
  EXPECT_EQ(answer["start"].get<std::uint64_t>(), 9223372036854775807ull);
  EXPECT_EQ(answer["end"].get<std::uint64_t>(), 18446744073709551615ull);
  // An exponent in the text would mean the value passed through floating point on the way out.
  EXPECT_EQ(out.response->json_text.find("e+"), std::string::npos);
}

TEST_F(InvokeHandlerTest, MissingStateIsRefusedNamingParameterAndCommand) {
  // No NotificationStub is managed in this test, so the call is refused at the parameter named
  // `state` and the body never runs.
  Outcome out = call("set_notification_hovered", R"({"hovered":true})");
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->kind, shell::Response::Kind::Error);
  EXPECT_NE(out.response->error.find("`state`"), std::string::npos);
  EXPECT_NE(out.response->error.find("`set_notification_hovered`"), std::string::npos);
  EXPECT_EQ(runs, 0);
}

TEST_F(InvokeHandlerTest, RawRequestsReachTheBodyAsTheyCame) {
  // A raw call with bytes 1, 2, 3 and one header; the answer is the header text still
  // percent-encoded, because the body does not decode it.
  shell::Call raw{"main", "store_downloaded_file", {true, {1, 2, 3}}, {{"x-vemora-filename", "a%20b.txt"}}};
  Outcome out = call(std::move(raw));
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->kind, shell::Response::Kind::Json);
  EXPECT_EQ(out.response->json_text, R"("a%20b.txt")");

  // A JSON object sent to a raw-body command is the body's own check.
  out = call("store_downloaded_file", R"({"userId":"u"})");
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->kind, shell::Response::Kind::Error);
  EXPECT_EQ(out.response->error, "文件内容无效");
  // Both calls ran the body, so the count is 2.
  EXPECT_EQ(runs, 2);

  // Raw bytes where JSON arguments are needed are refused.
  shell::Call wrong{"main", "read_attachment_range", {true, {'{', '}'}}, {}};
  out = call(std::move(wrong));
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->kind, shell::Response::Kind::Error);
  // Although the bytes spell valid JSON, the raw flag alone causes the refusal, which is reported
  // against `start`; the body does not run.
  EXPECT_NE(out.response->error.find("`start`"), std::string::npos);
  EXPECT_EQ(runs, 2);
}

TEST_F(InvokeHandlerTest, AnswerForms) {
  app.state().manage(std::make_shared<NotificationStub>());
  // A body returning void answers the JSON text null.
  Outcome null_answer = call("save_identity_key", R"({"secret":"s","public":"p"})");
  ASSERT_TRUE(null_answer.response);
  EXPECT_EQ(null_answer.response->kind, shell::Response::Kind::Json);
  EXPECT_EQ(null_answer.response->json_text, "null");

  Outcome status_ok = call("open_message_notification", R"({"id":"n"})");
  ASSERT_TRUE(status_ok.response);
  EXPECT_EQ(status_ok.response->json_text, "null");

  Outcome failure = call("open_message_notification", R"({"id":"bad"})");
  ASSERT_TRUE(failure.response);
  EXPECT_EQ(failure.response->kind, shell::Response::Kind::Error);
  // Unlike argument refusals, a body's failure carries no added prefix.
  EXPECT_EQ(failure.response->error, "无法打开");  // the body's text, unchanged

  Outcome raw = call("read_attachment_range", R"({"start":5})");
  ASSERT_TRUE(raw.response);
  EXPECT_EQ(raw.response->kind, shell::Response::Kind::Raw);
  EXPECT_EQ(raw.response->bytes, std::vector<std::uint8_t>(5, 7));

  // With start 0 the answer is still Raw, with no bytes, and not null.
  Outcome empty_raw = call("read_attachment_range", R"({"start":0})");
  ASSERT_TRUE(empty_raw.response);
  EXPECT_EQ(empty_raw.response->kind, shell::Response::Kind::Raw);
  EXPECT_TRUE(empty_raw.response->bytes.empty());
}

TEST_F(InvokeHandlerTest, NamesOutsideTheTableOrWithoutBodyAreNotHandled) {
  // Lookup is exact: no case folding, trimming or prefix match, and an empty name matches nothing.
  for (const char* name : {"Read_downloaded_file", "read_downloaded_file ", "read_downloaded_fil", "close", "listen",
                           "get_device_name" /* a command of the program, not declared here */, ""}) {
    SCOPED_TRACE(name);
    Outcome out = call(name, "{}");
    EXPECT_FALSE(out.handled);
    // A false return must leave the responder uncalled, since the shell sends its own refusal.
    EXPECT_FALSE(out.response) << "an unhandled call must stay unanswered";
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(InvokeHandlerTest, AsyncBodyRunsOffTheCallingThreadWhileOthersAnswer) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> body_thread;
  // Declared only in this test, so no other test sees a deferred command.
  registry.declare(deferred_command(
      "save_downloaded_file", {"main"},
      [&, released](const std::string&, Reply reply) {
        body_thread.set_value(std::this_thread::get_id());
        released.wait();
        reply(Answer::of(true));
      },
      arg::text("userId")));

  std::mutex m;
  std::condition_variable cv;
  std::optional<shell::Response> async_answer;
  // The payload also carries fileId, which no argument reads.
  shell::Call save{"main", "save_downloaded_file", {false, {}}, {}};
  std::string args = R"({"userId":"u","fileId":"f"})";
  save.payload.bytes.assign(args.begin(), args.end());
  shell::Responder responder([&](shell::Response r) {
    std::lock_guard lock(m);
    async_answer = std::move(r);
    cv.notify_all();
  });
  // invoke_handler returns while the body is still blocked on released.
  EXPECT_TRUE(invoke_handler(registry, app, save, responder));
  // get blocks until the body has started, then compares threads.
  EXPECT_NE(body_thread.get_future().get(), std::this_thread::get_id());

  // While the save is pending, other commands still answer.
  Outcome other = call("save_identity_key", R"({"secret":"s","public":"p"})");
  ASSERT_TRUE(other.response);
  {
    std::lock_guard lock(m);
    // Still empty, because the deferred body has not replied yet.
    EXPECT_FALSE(async_answer);
  }
  release.set_value();
  std::unique_lock lock(m);
  // The 10-second bound keeps a lost reply from hanging the test.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return async_answer.has_value(); }));
  EXPECT_EQ(async_answer->json_text, "true");
}

// Waits up to 10 s for the answer `out` to arrive from another thread.
bool wait_for(std::mutex& m, std::condition_variable& cv, const std::optional<shell::Response>& out) {
  std::unique_lock lock(m);
  // The predicate is checked under the lock before sleeping, so an answer that arrived before the
  // wait is not missed.
  return cv.wait_for(lock, std::chrono::seconds(10), [&] { return out.has_value(); });
}

TEST_F(InvokeHandlerTest, WorkerBodiesRunOffTheCallingThreadAndAnswerTheirResult) {
  std::promise<std::thread::id> body_thread;
  // A worker command whose returned Json becomes the answer: key "k" gives "k!".
  registry.declare(worker_command(
      "load_identity_key", {"main"},
      [&](const std::string& key) {
        body_thread.set_value(std::this_thread::get_id());
        return Json(key + "!");
      },
      arg::text("key")));
  std::mutex m;
  std::condition_variable cv;
  std::optional<shell::Response> answer;
  shell::Responder responder([&](shell::Response r) {
    std::lock_guard lock(m);
    answer = std::move(r);
    cv.notify_all();
  });
  shell::Call c{"main", "load_identity_key", {false, {}}, {}};
  const std::string args = R"({"key":"k"})";
  c.payload.bytes.assign(args.begin(), args.end());
  EXPECT_TRUE(invoke_handler(registry, app, c, responder));
  EXPECT_NE(body_thread.get_future().get(), std::this_thread::get_id());
  ASSERT_TRUE(wait_for(m, cv, answer));
  EXPECT_EQ(answer->json_text, R"("k!")");
}

TEST_F(InvokeHandlerTest, AWorkerThatCannotStartIsAnsweredAsAnError) {
  // A body with no arguments; runs stays 0 only if no thread ever ran it.
  registry.declare(worker_command("load_identity_key", {"main"}, [this] { ++runs; }));
  // The next Workers::start throws a resource error, whose text is checked below; this call uses
  // up the count.
  fail_next_worker_starts(1);
  Outcome out = call("load_identity_key", "{}");
  ASSERT_TRUE(out.handled);
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->kind, shell::Response::Kind::Error);
  EXPECT_NE(out.response->error.find("no thread could be started"), std::string::npos) << out.response->error;

  // Once the program is ending, no worker starts either.
  workers->close();
  out = call("load_identity_key", "{}");
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->kind, shell::Response::Kind::Error);
  EXPECT_EQ(runs, 0);
}

TEST(Workers, CloseWaitsForRunningJobsAndRefusesNewOnes) {
  Workers workers;
  std::atomic<bool> finished = false;
  std::promise<void> started;
  ASSERT_TRUE(workers.start([&] {
    started.set_value();
    // The sleep keeps the job running when close is called, so finished being true shows that
    // close joined it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  }));
  started.get_future().wait();
  // started has fired and the job is still sleeping, so it is counted as running.
  EXPECT_EQ(workers.running(), 1u);
  workers.close();
  EXPECT_TRUE(finished);
  EXPECT_EQ(workers.running(), 0u);
  bool ran = false;
  // A refused start never runs its job.
  EXPECT_FALSE(workers.start([&] { ran = true; }));
  EXPECT_FALSE(ran);
  workers.close();  // a second close returns at once
}

TEST(Workers, EndedJobsAreJoinedAsNewOnesStart) {
  Workers workers;
  std::atomic<int> done = 0;
  // Each start first joins threads whose jobs have ended, and close joins the rest, so all 50
  // increments are seen.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(workers.start([&] { ++done; }));
  workers.close();
  EXPECT_EQ(done, 50);
}

}  // namespace
}  // namespace vemora
