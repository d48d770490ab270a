#pragma once

// The load of the signature list from the update server, with the check of its own signature.
// init fetches the list and its signature within their bounds, checks the list's own signature over
// the unpacked bytes and makes every refusal that needs no parse before the parse.

#include "veri/run_context.h"

#include <string_view>

namespace telmorax::veri {

// Whether init may keep what it accepted (a run that only checks keeps nothing).
enum class ListStateUse { readAndWrite, readOnly };

// Loads the list `name` from context's update server (logoCheck first, then the list, then its
// signature `name` + ".sig" where the server has one) and makes it context's held list. The list
// is read only within maxListBytes unpacked (the download stops there) and maxListDepth levels
// of nesting, its signature within 64 KiB. A signed list must verify over its exact unpacked
// bytes with context's key, hold "Listenversion" and "GueltigBis", be no older than the highest
// version accepted from this server root (under listStateKey of the root) and not have expired;
// an unsigned one is taken only when context does not require signed lists and the root never
// gave a signed one; a root whose stored record cannot be read takes no list (judgeList, with the
// state file of context's settings, which a signed list that is accepted updates unless use is
// readOnly). The logo, the list and its signature are asked with the validators of the root's
// kept copy (kept_list.h) when its files match their digests (else with one line, without); a
// 304 makes the kept bytes this run's, judged as fresh ones, and a kept copy that is refused is
// dropped with one line and the list and its signature fetched whole and judged once more; an
// accepted signed list is kept with the validators of its answers unless use is readOnly. Every
// refusal that needs nothing of the text (refusalBeforeReading) comes before the text is parsed. Raises ValueError for any failure, after the line of an unreadable list (and
// for a list that is not trusted or beyond a bound the line that says why, for a bound then its
// cause line), and leaves the held list as it was; a stop of the fetches raises CancelledError
// without a line. A busy server (429 or 503 for the logo, the list or its signature; its line
// only) is waited for once as its Retry-After asks (busyWaitOf: at most maxBusyWait, the stop
// flag of context's fetches ends the wait with CancelledError) and the load made once more; when
// it asks for longer or is busy again, endBusyRun raises the ValueError of the busy class.
void init(RunContext& context, std::string_view name,
          ListStateUse use = ListStateUse::readAndWrite);

} // namespace telmorax::veri
