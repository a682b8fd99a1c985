#include "tests/safety/fault_sweep.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

using test_doubles::FaultPlan;

namespace safety {

namespace {

std::string describe_difference(const DriveFiles& actual, const DriveFiles& expected) {
  std::ostringstream out;
  for (const std::string& path : paths_of(actual, expected)) {
    const auto a = actual.find(path);
    const auto e = expected.find(path);
    if (a == actual.end()) {
      out << " " << path << " missing;";
    } else if (e == expected.end()) {
      out << " " << path << " should not exist;";
    } else if (a->second != e->second) {
      out << " " << path << " differs (" << a->second.size() << " bytes, expected "
          << e->second.size() << ");";
    }
  }
  return out.str();
}

std::string judge_each(const DriveFiles& before, const DriveFiles& clean_after,
                       const DriveFiles& after, const std::set<std::string>& watched) {
  std::ostringstream why;
  for (const std::string& path : watched) {
    const auto file_now = after.find(path);
    const auto as_before = before.find(path);
    const auto as_clean = clean_after.find(path);
    auto same = [&](DriveFiles::const_iterator expected, const DriveFiles& in) {
      if (file_now == after.end()) {
        return expected == in.end();
      }
      return expected != in.end() && expected->second == file_now->second;
    };
    if (!same(as_before, before) && !same(as_clean, clean_after)) {
      why << " " << path << " is neither as before nor as after;";
    }
  }
  return why.str();
}

struct Fixture {
  TempDrive drive;
  std::unique_ptr<DosOnDrive> dos;
};

std::unique_ptr<Fixture> fresh_fixture(const Sweep& sweep) {
  auto fixture = std::make_unique<Fixture>();
  sweep.build(fixture->drive);
  std::vector<std::pair<std::string, std::string>> more;
  if (!sweep.diskette.empty()) {
    more.emplace_back("DOS_DRIVE_A", fixture->drive.host_path(sweep.diskette));
  }
  fixture->dos = std::make_unique<DosOnDrive>(fixture->drive, sweep.current_directory, more);
  fixture->dos->faults().clear_faults();
  fixture->dos->faults().reset_counts();
  return fixture;
}

}  // namespace

std::set<std::string> paths_of(const DriveFiles& a, const DriveFiles& b) {
  std::set<std::string> paths;
  for (const auto& [path, bytes] : a) {
    paths.insert(path);
  }
  for (const auto& [path, bytes] : b) {
    paths.insert(path);
  }
  return paths;
}

std::string judge_end_state(const std::vector<EndState>& states, const DriveFiles& after,
                            std::optional<int> code, const std::set<std::string>& watched) {
  const DriveFiles actual = restricted(after, watched);
  std::ostringstream why;
  for (const EndState& state : states) {
    const bool files_match = actual == restricted(state.files, watched);
    if (files_match && (!code || state.codes.contains(*code))) {
      return "";
    }
    if (files_match) {
      why << " files are " << state.name << " but the outcome was " << *code << ";";
    } else {
      why << " not " << state.name << ":"
          << describe_difference(actual, restricted(state.files, watched));
    }
  }
  return why.str();
}

DriveFiles files_of(const TempDrive& drive) {
  DriveFiles files;
  for (auto& [path, bytes] : drive.snapshot()) {
    files.emplace(path, std::move(bytes));
  }
  return files;
}

DriveFiles restricted(const DriveFiles& files, const std::set<std::string>& watched) {
  DriveFiles kept;
  for (const auto& [path, bytes] : files) {
    if (watched.contains(path)) {
      kept.emplace(path, bytes);
    }
  }
  return kept;
}

std::vector<EndState> old_or_new(const DriveFiles& before, const DriveFiles& after,
                                 const Outcome& clean, std::set<int> failure_codes) {
  return {{"as before", before, std::move(failure_codes)}, {"as after", after, {clean.code}}};
}

std::vector<EndState> copied_in_order(const DriveFiles& before, const DriveFiles& after,
                                      std::span<const std::string> targets, int clean_code,
                                      int failure_code) {
  std::vector<EndState> states;
  for (std::size_t copied = 0; copied <= targets.size(); ++copied) {
    DriveFiles files = before;
    for (std::size_t i = 0; i < copied; ++i) {
      files[targets[i]] = after.at(targets[i]);
    }
    states.push_back({std::to_string(copied) + " targets copied",
                      files,
                      {copied == targets.size() ? clean_code : failure_code}});
  }
  return states;
}

std::vector<EndState> installed_unmarked(const DriveFiles& before, const std::string& path,
                                         const Bytes& diskette, int code) {
  DriveFiles copied = before;
  copied[path] = diskette + "\x1A";
  DriveFiles unterminated = before;
  unterminated[path] = diskette;
  return {{"copied", copied, {code}}, {"copied, Ctrl-Z removed", unterminated, {code}}};
}

SweepRules::SweepRules(const Sweep& sweep, DriveFiles before, DriveFiles clean_after,
                       const Outcome& clean)
    : files_independent_(sweep.files_independent),
      before_(std::move(before)),
      clean_after_(std::move(clean_after)),
      // Files that appear only after a failure (a temporary file left behind) are not the
      // user's: only the files present before or after the clean run are judged.
      watched_(paths_of(before_, clean_after_)) {
  if (!files_independent_) {
    states_ = sweep.end_states(before_, clean_after_, clean);
    for (EndState& state : states_) {
      state.files = restricted(state.files, watched_);
    }
  }
}

std::string SweepRules::judge(const DriveFiles& after, std::optional<int> code) const {
  return files_independent_ ? judge_each(before_, clean_after_, after, watched_)
                            : judge_end_state(states_, after, code, watched_);
}

SweepCounts run_sweep(const Sweep& sweep, const SweepRunner& runner) {
  std::optional<SweepRules> rules;
  return test_support::sweep_every_call(sweep.name, [&](const FaultPlan& plan) {
    const SweepRun run = runner(plan);
    test_support::FaultedRun judged{
        run.calls, run.fault_reached, run.open_handles, run.problems,
        ", outcome " + std::to_string(run.outcome.code) + "\n  console: " + run.outcome.console};
    if (plan.call == 0) {
      EXPECT_NE(run.before, run.after) << sweep.name << ": the clean run changed nothing";
      rules.emplace(sweep, run.before, run.after, run.outcome);
    } else {
      judged.problems = rules->judge(run.after, run.outcome.code) + run.problems;
    }
    return judged;
  });
}

SweepCounts run_sweep(const Sweep& sweep) {
  return run_sweep(sweep, [&sweep](const FaultPlan& plan) {
    auto fixture = fresh_fixture(sweep);
    SweepRun run;
    if (plan.call == 0) {
      run.before = files_of(fixture->drive);
    } else {
      fixture->dos->faults().fail(plan);
    }
    run.outcome = sweep.run(fixture->dos->dos());
    run.calls = fixture->dos->faults().total_calls();
    run.after = files_of(fixture->drive);
    run.fault_reached = fixture->dos->faults().faults_injected() != 0;
    run.open_handles = fixture->dos->dos().open_handle_count();
    return run;
  });
}

}  // namespace safety
