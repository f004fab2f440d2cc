// SIGINT on POSIX, for the console layer: who ends the run, the program or an interrupt, and
// the bound in time that lets an interrupt end the process whatever the streams are doing.
#pragma once

namespace taunt::interrupt {

// Installs the handling of SIGINT, unless SIGINT came ignored. When an interrupt comes before
// anything else has ended the run, its handler calls write_report (async-signal-safe, giving
// up once overdue() says so) and the process then dies by SIGINT.
void install(void (*write_report)());

// The program ends the run itself (a report of its own, or the normal finish): an interrupt
// from then on adds no report. False if an interrupt has ended it already.
bool claim_end();

// Whether an interrupt has come and the time it leaves for a report has run out. From then
// on a blocked write or poll is interrupted every tenth of a second, so that it gets to ask.
bool overdue();

// For the program's own report that could not be written: if an interrupt is overdue, the
// process dies by SIGINT here, as the user asked; otherwise this does nothing.
void end_if_overdue();

}  // namespace taunt::interrupt
