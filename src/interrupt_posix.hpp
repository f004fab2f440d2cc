// SIGINT on POSIX, for the console layer: who ends the run, the program or an interrupt, and
// the deadline that lets an interrupt end the process whatever the program is doing.
#pragma once

namespace taunt::interrupt {

// Installs the handling of SIGINT, unless SIGINT came ignored, and unblocks it. When an
// interrupt comes before anything else has ended the run, its handler calls write_report
// (async-signal-safe), telling it whether a terminal sent the SIGINT for a typed Ctrl+C
// rather than a process by kill(), and the process then dies by SIGINT. Whoever owns the end, the
// process dies by SIGINT once half a second has passed since the interrupt, or about a second where
// the system has no timer to give.
void install(void (*write_report)(bool typed));

// The program ends the run itself (a report of its own, or the normal finish): an interrupt
// from then on adds no report. False if the end was claimed already: by an interrupt, or by
// the program before, whose report then stays the only one.
bool claim_end();

}  // namespace taunt::interrupt
