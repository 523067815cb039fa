// How a run ends, as the launcher (scripts/filterhost) learns of it. Under
// Wine a killed wineserver ends this program with status 0, so the launcher
// trusts only the status left in FILTERHOST_RUN_FOLDER; and a Ctrl-C that
// arrives before Wine passes signals on is only seen there, as a file
// named "cancel".
#pragma once

#include <string>

constexpr int kExitCancelled = 130;

// Ctrl-C, from our own handler or left by the launcher.
bool RunCancelled();
// Watches for the launcher's "cancel" file and takes it as Ctrl-C, so that
// the launcher need not signal Wine, which a signal can catch in the middle
// of starting a process.
void FollowCancelFile();
// Says "cancelled" and answers the status for it.
int Cancelled();
// Says "filterhost: MESSAGE" on a line of its own and answers status 1.
int Fail(const std::string& message);
// " by SIGTERM" where the launcher wrote the signal that ended the run into
// its cancel file, else "" (a Ctrl-C).
std::string CancelCause();
// The status this program is about to end with, for the launcher.
void LeaveStatus(int status);
