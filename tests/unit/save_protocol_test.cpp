// The administrator's save protocol, both ways: every request the dialog
// makes comes out of the helper's decoding as it went in, on Linux's
// standard input and on Windows' command line alike; anything else is
// refused; and every outcome comes back to the dialog as the helper had it.
#include "save_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using save_protocol::Request;
using State = Settings::Seen::State;

Request request_of(const char* values, State state, const std::string& words = "")
{
  Request request;
  request.values.load_from_text(values);
  request.seen = {state, words};
  return request;
}

void expect_same(const Request& got, const Request& sent)
{
  EXPECT_EQ(got.values.to_file_text(), sent.values.to_file_text());
  EXPECT_EQ(got.seen.state, sent.seen.state);
  EXPECT_EQ(got.seen.words, sent.seen.words);
}

const std::vector<Request> requests = {
    request_of("640 480 0 0 0 230 0", State::not_read),
    request_of("-2147483648 2147483647 1 1 1 150 1", State::absent),
    request_of("0 -5 0 1 0 200 1", State::present, Settings::seen_of("1 2 0 1 0 17 1").words),
    request_of("800 600 1 0 1 230 0", State::present, std::string(64, 'f')),
};

TEST(SaveProtocol, EveryRequestComesBackAsItWentOnBothPlatforms)
{
  for (const Request& sent : requests)
  {
    const std::string text = save_protocol::text_of(sent);
    SCOPED_TRACE(text);
    EXPECT_LT(text.size(), save_protocol::input_limit);
    Request got;
    ASSERT_TRUE(save_protocol::request_of_text(text, got));
    expect_same(got, sent);

    // Windows: the helper's name as Windows quotes it, or not at all.
    const save_protocol::Dialog dialog{4294967295u, 133000000000000000u};
    for (const std::wstring name : {L"\"C:\\Program Files\\M\\save.exe\"", L"save.exe"})
    {
      const std::wstring line = name + L" " + save_protocol::parameters_of(sent, dialog);
      bool named = false;
      save_protocol::Dialog asked;
      ASSERT_TRUE(save_protocol::request_of_command_line(line, got, named, asked));
      expect_same(got, sent);
      EXPECT_TRUE(named);
      EXPECT_EQ(asked.process_id, dialog.process_id);
      EXPECT_EQ(asked.creation_time, dialog.creation_time);
    }
  }
  // An administrator's own use: the seven values alone, no dialog named.
  Request got;
  bool named = true;
  save_protocol::Dialog asked;
  ASSERT_TRUE(
      save_protocol::request_of_command_line(L"save.exe 640 480 0 0 0 230 0", got, named, asked));
  EXPECT_FALSE(named);
  expect_same(got, requests[0]);
}

TEST(SaveProtocol, AnythingButARequestIsRefused)
{
  const std::string values = "640\r\n480\r\n0\r\n0\r\n0\r\n230\r\n0\r\n";
  const std::string texts[] = {
      "",
      values.substr(0, values.size() - 2),
      "640\r\n480\r\n0\r\n0\r\n0\r\n100\r\n0\r\n", // a level the dialog never sets
      "+640\r\n480\r\n0\r\n0\r\n0\r\n230\r\n0\r\n",
      values + values,
      values + std::string(64, 'A') + "\r\n",
      values + std::string(63, 'a') + "\r\n",
      values + std::string(64, 'a'),
      values + "absent\n",
      values + "absent\r\nabsent\r\n",
      values + std::string(128, ' '),
  };
  for (const std::string& text : texts)
  {
    Request got;
    EXPECT_FALSE(save_protocol::request_of_text(text, got)) << text;
  }
  const std::wstring lines[] = {
      L"save.exe  640 480 0 0 0 230 0",
      L"save.exe 640 480 0 0 0 230 0 ",
      L"save.exe\t640 480 0 0 0 230 0",
      L"save.exe --for=0.5 640 480 0 0 0 230 0",
      L"save.exe --for=012.5 640 480 0 0 0 230 0",
      L"save.exe --for=12 640 480 0 0 0 230 0",
      L"\"save.exe 640 480 0 0 0 230 0",
      L"save.exe 640 480 0 0 0 230 0 ABSENT",
      L"save.exe 640 480 0 0 0 230 0 \"absent\"",
  };
  for (const std::wstring& line : lines)
  {
    Request got;
    bool named = false;
    save_protocol::Dialog asked;
    EXPECT_FALSE(save_protocol::request_of_command_line(line, got, named, asked))
        << std::string(line.begin(), line.end());
  }
}

TEST(SaveProtocol, EveryOutcomeComesBackAsTheHelperHadIt)
{
  // Saved, changed, and a failure for every kind of cause, ours and the
  // system's, numbered or not.
  using Cause = SaveOutcome::Cause;
  std::vector<SaveOutcome> outcomes;
  for (int cause = static_cast<int>(Cause::none); cause <= static_cast<int>(Cause::other); ++cause)
    outcomes.push_back(SaveOutcome::of_cause(static_cast<Cause>(cause)));
  for (const SaveOutcome& sent : outcomes)
  {
    SCOPED_TRACE(sent.reason);
    const int code = save_protocol::exit_code_of(sent);
    EXPECT_LT(code, save_protocol::prompt_closed);
    const SaveOutcome got = save_protocol::outcome_of(code);
    if (sent.kind == SaveOutcome::Kind::dismissed)
    {
      // Only the dialog's own stop: the helper is never stopped so.
      EXPECT_EQ(got.kind, SaveOutcome::Kind::failed);
      continue;
    }
    EXPECT_EQ(got.kind, sent.kind);
    if (sent.kind != SaveOutcome::Kind::changed_since_read && sent.cause != Cause::other)
    {
      EXPECT_EQ(got.reason, sent.reason);
      EXPECT_EQ(got.cause, sent.cause);
    }
  }
  // What pkexec itself says.
  EXPECT_EQ(save_protocol::outcome_of(save_protocol::prompt_closed).kind,
            SaveOutcome::Kind::dismissed);
  const SaveOutcome refused = save_protocol::outcome_of(save_protocol::not_authorised);
  EXPECT_EQ(refused.kind, SaveOutcome::Kind::failed);
  EXPECT_NE(refused.reason.find("refusee ou annulee"), std::string::npos);
  EXPECT_EQ(save_protocol::outcome_of(save_protocol::refused).reason,
            save_protocol::refused_reason);
}
} // namespace
