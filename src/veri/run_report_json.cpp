#include "veri/run_report_json.h"

#include "core/text.h"
#include "core/utc_time.h"
#include "platform/filesystem.h"

#include <nlohmann/json.hpp>

namespace telmorax::veri {

RunOutcome failedRunOutcome(const Error& error, bool destinationBusy, bool stopped,
                            bool listTaken, const RunReport& report) noexcept {
    if (destinationBusy) {
        return RunOutcome::busy;
    }
    if (stopped || report.cancelled) {
        return RunOutcome::cancelled;
    }
    if (error.failureClass() == FailureClass::serverBusy) {
        return RunOutcome::serverBusy;
    }
    if (!listTaken) {
        return RunOutcome::unusableList;
    }
    if (error.failureClass() == FailureClass::nothingToInstall) {
        return RunOutcome::nothingToInstall;
    }
    if (report.ranToTheEnd && report.failures() > 0) {
        return RunOutcome::failures;
    }
    return RunOutcome::error;
}

int exitCodeOf(RunOutcome outcome) noexcept {
    switch (outcome) {
    case RunOutcome::success:
        return 0;
    case RunOutcome::updatesAvailable:
        return 3;
    case RunOutcome::busy:
        return 4;
    case RunOutcome::serverBusy:
        return 5;
    case RunOutcome::cancelled:
        return 130;
    default:
        return 1;
    }
}

std::string_view outcomeName(RunOutcome outcome) noexcept {
    switch (outcome) {
    case RunOutcome::success:
        return "success";
    case RunOutcome::updatesAvailable:
        return "updates-available";
    case RunOutcome::failures:
        return "failures";
    case RunOutcome::cancelled:
        return "cancelled";
    case RunOutcome::busy:
        return "busy";
    case RunOutcome::serverBusy:
        return "server-busy";
    case RunOutcome::unusableList:
        return "unusable-list";
    case RunOutcome::nothingToInstall:
        return "nothing-to-install";
    case RunOutcome::error:
        break;
    }
    return "error";
}

std::string_view failureClassName(FailureClass failureClass) noexcept {
    switch (failureClass) {
    case FailureClass::unreachable:
        return "unreachable";
    case FailureClass::untrustedServer:
        return "untrusted-server";
    case FailureClass::proxyRefused:
        return "proxy-refused";
    case FailureClass::serverBusy:
        return "server-busy";
    case FailureClass::listRejected:
        return "list-rejected";
    case FailureClass::fileInUse:
        return "file-in-use";
    case FailureClass::noWriteAccess:
        return "no-write-access";
    case FailureClass::nothingToInstall:
        return "nothing-to-install";
    case FailureClass::destinationBusy:
        return "destination-busy";
    case FailureClass::unknown:
    case FailureClass::other:
        break;
    }
    return "other";
}

std::string_view entryActionName(EntryOutcome outcome) noexcept {
    switch (outcome) {
    case EntryOutcome::current:
        return "";
    case EntryOutcome::written:
        return "installed";
    case EntryOutcome::wouldBeWritten:
        return "would-install";
    case EntryOutcome::signatureWrong:
    case EntryOutcome::writeFailed:
    case EntryOutcome::refused:
    case EntryOutcome::downloadFailed:
    case EntryOutcome::inUse:
        break;
    }
    return "failed";
}

std::string_view entryFailureClassName(const EntryResult& entry) noexcept {
    switch (entry.outcome) {
    case EntryOutcome::inUse:
        return "file-in-use";
    case EntryOutcome::writeFailed:
        return "no-write-access";
    case EntryOutcome::signatureWrong:
        return "signature-wrong";
    case EntryOutcome::refused:
        return "entry-refused";
    case EntryOutcome::downloadFailed: {
        const std::string_view status = entry.statusText;
        return status.starts_with("429") || status.starts_with("503") ? "server-busy"
                                                                       : "download-failed";
    }
    case EntryOutcome::current:
    case EntryOutcome::written:
    case EntryOutcome::wouldBeWritten:
        break;
    }
    return "";
}

namespace {

nlohmann::json listDocument(const ListFacts& list) {
    nlohmann::json document = {
        {"fetched", list.fetched}, {"accepted", list.accepted}, {"signed", list.signedList}};
    if (list.listVersion) {
        document["listVersion"] = *list.listVersion;
    }
    if (list.validUntil) {
        document["validUntil"] = utcTimestamp(*list.validUntil);
    }
    return document;
}

nlohmann::json countersDocument(const RunReport& report) {
    return {{"total", report.total},
            {"changed", report.changed},
            {"failures", report.failures()},
            {"current", report.count(EntryOutcome::current)},
            {"installed", report.count(EntryOutcome::written)},
            {"wouldInstall", report.count(EntryOutcome::wouldBeWritten)},
            {"signatureWrong", report.count(EntryOutcome::signatureWrong)},
            {"writeFailed", report.count(EntryOutcome::writeFailed)},
            {"refused", report.count(EntryOutcome::refused)},
            {"downloadFailed", report.count(EntryOutcome::downloadFailed)},
            {"inUse", report.count(EntryOutcome::inUse)}};
}

nlohmann::json entriesDocument(const RunReport& report) {
    nlohmann::json entries = nlohmann::json::array();
    for (const EntryResult& entry : report.entries) {
        const std::string_view action = entryActionName(entry.outcome);
        if (action.empty()) {
            continue; // current: not the report's business
        }
        nlohmann::json item = {{"name", entry.relativePath}, {"action", action}};
        if (!entry.target.empty()) {
            item["target"] = platform::displayPath(entry.target);
        }
        if (const std::string_view failureClass = entryFailureClassName(entry);
            !failureClass.empty()) {
            item["class"] = failureClass;
            item["cause"] = shownText(entry.cause);
        }
        entries.push_back(std::move(item));
    }
    return entries;
}

} // namespace

std::string runReportText(const RunRecord& record) {
    nlohmann::json document = {
        {"reportVersion", 1},
        {"program", record.program},
        {"programVersion", record.programVersion},
        {"command", record.command},
        {"start", utcTimestamp(record.start)},
        {"end", utcTimestamp(record.end)},
        {"destination", platform::displayPath(record.destination)},
        {"year", record.year},
        {"language", record.language},
        {"serverRoot", record.serverRoot},
        {"checkOnly", record.checkOnly},
        {"list", listDocument(record.list)},
        {"outcome", outcomeName(record.outcome)},
        {"exitCode", record.exitCode},
        {"counters", countersDocument(record.report)},
        {"entries", entriesDocument(record.report)},
    };
    if (record.outcome != RunOutcome::success && record.outcome != RunOutcome::updatesAvailable) {
        document["failure"] = {{"class", failureClassName(record.failureClass)},
                               {"cause", shownText(record.cause)}};
    }
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void writeRunReport(std::string_view path, const RunRecord& record) {
    platform::replaceFileAtomically(path, runReportText(record));
}

} // namespace telmorax::veri
