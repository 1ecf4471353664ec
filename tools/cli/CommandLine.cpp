#include "CommandLine.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "Grammar.h"
#include "Text.h"

namespace cscli {

namespace {

struct CommandEntry {
    const char* name;
    Command command;
};

const CommandEntry kCommands[] = {
    {"projects", Command::Projects},
    {"zones", Command::Zones},
    {"pods", Command::Pods},
    {"clusters", Command::Clusters},
    {"hosts", Command::Hosts},
    {"vms", Command::Vms},
    {"show", Command::Show},
    {"start", Command::Start},
    {"stop", Command::Stop},
    {"wait", Command::Wait},
    {"api", Command::Api},
    {"sync", Command::Sync},
    {"completion", Command::Completion},
};

const char* const kFlagOptions[] = {"--help", "-h",    "--version", "--json",     "--debug", "--insecure",
                                    "--all",  "--yes", "--no-wait", "--no-check", "--raw"};

const char* const kValueOptions[] = {"--server",
                                     "--user",
                                     "--password-file",
                                     "--domain",
                                     "--region",
                                     "--ca-file",
                                     "--name",
                                     "--id",
                                     "--output",
                                     "-o",
                                     "-p",
                                     "--fields",
                                     "--zone",
                                     "--pod",
                                     "--cluster",
                                     "--host",
                                     "--state",
                                     "--poll",
                                     "--timeout",
                                     "--proxy",
                                     "--cert",
                                     "--cert-key",
                                     "--concurrency",
                                     "--batch"};

bool FindCommand(const std::string& word, Command& command) {
    for (const CommandEntry& entry : kCommands) {
        if (word == entry.name) {
            command = entry.command;
            return true;
        }
    }
    return false;
}

bool TakesObject(Command command) {
    return command == Command::Show || command == Command::Start || command == Command::Stop;
}

bool WaitsForJob(Command command) {
    return command == Command::Start || command == Command::Stop || command == Command::Api || command == Command::Wait;
}

bool SplitFields(const std::string& text, std::vector<std::string>& fields) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string field = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (field.empty()) return false;
        fields.push_back(field);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// Which filter options each list command accepts; the value names the option.
// start and stop select machines with the filters of vms.
struct FilterRule {
    const char* option;
    std::string Options::*value;
    Command commands[6];
};

const FilterRule kFilterRules[] = {
    {"--zone",
     &Options::zone,
     {Command::Pods, Command::Clusters, Command::Hosts, Command::Vms, Command::Start, Command::Stop}},
    {"--pod", &Options::pod, {Command::Clusters, Command::Hosts}},
    {"--cluster", &Options::cluster, {Command::Hosts}},
    {"--host", &Options::host, {Command::Vms, Command::Start, Command::Stop}},
    {"--state", &Options::state, {Command::Projects, Command::Hosts, Command::Vms, Command::Start, Command::Stop}},
};

// "scheme://user:password@host...": a URL whose user info holds a password.
bool HoldsAPassword(const std::string& url) {
    const std::size_t separator = url.find("://");
    const std::size_t begin = separator == std::string::npos ? 0 : separator + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", begin), url.size());
    const std::size_t at = url.rfind('@', end);
    return at != std::string::npos && at >= begin && url.find(':', begin) < at;
}

bool IsSecretOption(const std::string& name) {
    return name == "--password" || name.find("secret") != std::string::npos;
}

// Checks that every option given makes sense for the command.
bool CheckApplicable(const Options& options, std::string& error) {
    const Command command = options.command;
    const std::string name = CommandName(command);
    if (options.command == Command::Show && options.showKind == ShowKind::None) {
        error = "show needs what to show: cluster, host or vm";
        return false;
    }
    if (!TakesObject(command) && (options.hasName || options.hasId)) {
        error = std::string(options.hasName ? "--name" : "--id") + " does not apply to " + name;
        return false;
    }
    const bool power = command == Command::Start || command == Command::Stop;
    if (command == Command::Show) {
        if (options.hasName && options.hasId) {
            error = "give either --name or --id, not both";
            return false;
        }
        if (!options.hasName && !options.hasId) {
            error = name + " needs --name NAME or --id ID";
            return false;
        }
        if (options.machines.size() > 1) {
            error = "show takes one --name or --id";
            return false;
        }
    }
    if (power && options.machines.empty() && !HasFilter(options)) {
        error = name + " needs --name NAME or --id ID (any number of them), or filters that select machines";
        return false;
    }
    if (power && !options.machines.empty() && HasFilter(options)) {
        error = "give the machines by --name and --id, or select them with filters, not both";
        return false;
    }
    if (options.noWait && IsBulkPower(options)) {
        error = "--no-wait takes one machine";
        return false;
    }
    if ((options.yes || options.concurrency != 0) && !power && options.batchFile.empty()) {
        error = std::string(options.yes ? "--yes" : "--concurrency") + " applies to start, stop and api --batch";
        return false;
    }
    if (options.outputGiven && power && options.output != OutputFormat::Json && options.output != OutputFormat::Table) {
        error = name + " prints a table or JSON";
        return false;
    }
    if (options.outputGiven && !IsList(command) && command != Command::Show && command != Command::Api &&
        command != Command::Wait && !power) {
        error = "--output and --json do not apply to " + name;
        return false;
    }
    if (!options.batchFile.empty()) {
        if (command != Command::Api) {
            error = "--batch applies to api";
            return false;
        }
        if (!options.apiCommand.empty() || options.raw || options.outputGiven || !options.fields.empty() ||
            options.noWait) {
            error =
                "api --batch takes its commands from the file and prints one JSON line for each; give no "
                "COMMAND, --output, --fields, --raw or --no-wait with it";
            return false;
        }
    }
    if ((options.raw || options.noCheck) && command != Command::Api) {
        error = std::string(options.raw ? "--raw" : "--no-check") + " does not apply to " + name;
        return false;
    }
    if (options.raw && options.outputGiven && options.output != OutputFormat::Json) {
        error = "--raw prints the server's JSON; it excludes --output table, csv and text";
        return false;
    }
    if (options.csvRaw && (!options.outputGiven || options.output != OutputFormat::Csv)) {
        error = "--csv-raw applies only to --output csv";
        return false;
    }
    if (!options.fields.empty() && !IsList(command) && command != Command::Api && command != Command::Wait) {
        error = "--fields does not apply to " + name;
        return false;
    }
    for (const FilterRule& rule : kFilterRules) {
        if ((options.*rule.value).empty()) continue;
        bool applies = false;
        for (const Command allowed : rule.commands)
            applies = applies || (allowed == command && allowed != Command::None);
        if (!applies) {
            error = std::string(rule.option) + " does not apply to " + name;
            return false;
        }
    }
    const bool listAllApplies = command == Command::Projects || command == Command::Vms || command == Command::Start ||
                                command == Command::Stop ||
                                (command == Command::Show && options.showKind == ShowKind::Vm);
    if (options.all && !listAllApplies) {
        error =
            "--all does not apply to " + name +
            (command == Command::Show ? std::string(options.showKind == ShowKind::Host ? " host" : " cluster") : "");
        return false;
    }
    return true;
}

}  // namespace

const char* CommandName(Command command) {
    for (const CommandEntry& entry : kCommands)
        if (entry.command == command) return entry.name;
    return "";
}

bool IsList(Command command) {
    return command == Command::Projects || command == Command::Zones || command == Command::Pods ||
           command == Command::Clusters || command == Command::Hosts || command == Command::Vms;
}

bool HasFilter(const Options& options) {
    for (const FilterRule& rule : kFilterRules)
        if (!(options.*rule.value).empty()) return true;
    return false;
}

bool IsBulkPower(const Options& options) {
    return (options.command == Command::Start || options.command == Command::Stop) &&
           (options.machines.size() > 1 || HasFilter(options) || options.outputGiven);
}

std::vector<std::string> OptionNames() {
    std::vector<std::string> names(std::begin(kFlagOptions), std::end(kFlagOptions));
    names.insert(names.end(), std::begin(kValueOptions), std::end(kValueOptions));
    return names;
}

bool TakesValue(const std::string& option) {
    for (const char* name : kValueOptions)
        if (option == name) return true;
    return false;
}

std::vector<std::string> CommandNames() {
    std::vector<std::string> names;
    for (const CommandEntry& entry : kCommands) names.emplace_back(entry.name);
    return names;
}

bool ParseCommandLine(int argc, const char* const* argv, Options& options, std::string& error) {
    options = Options{};
    // The completion scripts' helper takes every word as typed, options included.
    if (argc >= 2 && std::string(argv[1]) == "__complete") {
        options.command = Command::Complete;
        options.completeWords.assign(argv + 2, argv + argc);
        return true;
    }
    std::vector<std::string> words;
    bool optionsEnded = false;
    bool pollGiven = false;
    bool timeoutGiven = false;
    bool noWaitGiven = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }

        std::string name;
        std::string value;
        const bool hasInlineValue = cstools::SplitOptionValue(arg, name, value);

        if (IsSecretOption(name)) {
            error = name +
                    " is refused: a secret on the command line can be read by every user of this machine in the "
                    "process list; use CLOUDSTACK_PASSWORD, --password-file FILE, CLOUDSTACK_SECRET_KEY or a "
                    "config file";
            return false;
        }

        bool* flag = nullptr;
        if (name == "--help" || name == "-h") flag = &options.help;
        if (name == "--version") flag = &options.version;
        if (name == "--json") flag = &options.outputGiven;
        if (name == "--debug") flag = &options.debug;
        if (name == "--insecure") flag = &options.insecure;
        if (name == "--all") flag = &options.all;
        if (name == "--no-wait") flag = &noWaitGiven;
        if (name == "--raw") flag = &options.raw;
        if (name == "--no-check") flag = &options.noCheck;
        if (name == "--yes") flag = &options.yes;
        if (name == "--csv-raw") flag = &options.csvRaw;
        if (flag != nullptr) {
            if (hasInlineValue) {
                error = name + " takes no value";
                return false;
            }
            if (name == "--json") {
                if (options.outputGiven && options.output != OutputFormat::Json) {
                    error = "--json contradicts the --output given before";
                    return false;
                }
                options.output = OutputFormat::Json;
            }
            *flag = true;
            continue;
        }

        // The short forms operators bring from other clients.
        if (name == "-o") name = "--output";
        if (name == "-p") name = "--region";
        if (!TakesValue(name)) {
            error = "unknown option '" + name + "'";
            return false;
        }
        if (!hasInlineValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (value.empty()) {
            error = name + " needs a non-empty value";
            return false;
        }
        if (name == "--proxy" && HoldsAPassword(value)) {
            error =
                "--proxy with a password is refused: every user of this machine can read it in the process list; "
                "put the proxy URL in https_proxy (or http_proxy) or the config file";
            return false;
        }

        if (name == "--output") {
            OutputFormat format = OutputFormat::Table;
            if (value == "json")
                format = OutputFormat::Json;
            else if (value == "csv")
                format = OutputFormat::Csv;
            else if (value == "text")
                format = OutputFormat::Text;
            else if (value != "table") {
                error = "--output takes table, json or csv, or text, not '" + value + "'";
                return false;
            }
            if (options.outputGiven && options.output != format) {
                error = "--output " + value + " contradicts the output format given before";
                return false;
            }
            options.output = format;
            options.outputGiven = true;
        } else if (name == "--fields") {
            options.fields.clear();
            if (!SplitFields(value, options.fields)) {
                error = "--fields takes names separated by commas, such as name,state,zonename";
                return false;
            }
        } else if (name == "--poll") {
            if (!cstools::ParseSeconds(value, 0.1, 3600, options.pollSeconds)) {
                error = "--poll takes a number of seconds from 0.1 to 3600";
                return false;
            }
            pollGiven = true;
        } else if (name == "--concurrency") {
            double count = 0;
            if (!cstools::ParseSeconds(value, 1, 64, count) ||
                count != static_cast<double>(static_cast<unsigned>(count))) {
                error = "--concurrency takes a whole number from 1 to 64";
                return false;
            }
            options.concurrency = static_cast<unsigned>(count);
        } else if (name == "--timeout") {
            if (!cstools::ParseSeconds(value, 0, 7 * 86400, options.timeoutSeconds)) {
                error = "--timeout takes a number of seconds from 0 (no limit) to 604800";
                return false;
            }
            timeoutGiven = true;
        } else {
            std::string* target = nullptr;
            if (name == "--server") target = &options.server;
            if (name == "--user") target = &options.user;
            if (name == "--password-file") target = &options.passwordFile;
            if (name == "--domain") target = &options.domain;
            if (name == "--region") target = &options.region;
            if (name == "--ca-file") target = &options.caFile;
            if (name == "--proxy") target = &options.proxy;
            if (name == "--cert") target = &options.certFile;
            if (name == "--cert-key") target = &options.certKeyFile;
            if (name == "--zone") target = &options.zone;
            if (name == "--pod") target = &options.pod;
            if (name == "--cluster") target = &options.cluster;
            if (name == "--host") target = &options.host;
            if (name == "--state") target = &options.state;
            if (name == "--batch") target = &options.batchFile;
            if (name == "--name") {
                target = &options.name;
                options.hasName = true;
                options.machines.emplace_back(false, value);
            }
            if (name == "--id") {
                target = &options.id;
                options.hasId = true;
                options.machines.emplace_back(true, value);
            }
            *target = value;
        }
    }
    options.noWait = noWaitGiven;

    std::size_t next = 0;
    if (next < words.size() && words[next] == "help") {
        options.help = true;
        ++next;
    }
    if (next < words.size()) {
        Command ours = Command::None;
        const bool known = FindCommand(words[next], ours);
        // VERB NOUN names an API command; our start and stop take no noun ("start --name web-01").
        const bool twoWords = next + 1 < words.size() && IsVerb(words[next]) && IsNoun(words[next + 1]) &&
                              (!known || ours == Command::Start || ours == Command::Stop);
        if (twoWords) {
            options.command = Command::Api;
            options.apiVerb = words[next];
            options.apiNoun = words[next + 1];
            options.apiCommand = BuiltInCommandName(options.apiVerb, options.apiNoun);
            next += 2;
        } else if (known) {
            options.command = ours;
            ++next;
        } else {
            error = "unknown command '" + words[next] + "'";
            return false;
        }
    }
    if (options.command == Command::Completion && next < words.size()) {
        options.shell = words[next++];
        if (options.shell != "bash" && options.shell != "zsh") {
            error = "completion writes a script for bash or zsh, not '" + options.shell + "'";
            return false;
        }
    }
    if (options.command == Command::Wait && next < words.size()) options.jobId = words[next++];
    if (options.command == Command::Show && next < words.size()) {
        const std::string& kind = words[next];
        if (kind == "cluster")
            options.showKind = ShowKind::Cluster;
        else if (kind == "host")
            options.showKind = ShowKind::Host;
        else if (kind == "vm")
            options.showKind = ShowKind::Vm;
        else {
            error = "show cannot show '" + kind + "': choose cluster, host or vm";
            return false;
        }
        ++next;
    }
    if (options.command == Command::Api && next < words.size()) {
        if (options.apiVerb.empty()) options.apiCommand = words[next++];
        const bool fieldsGiven = !options.fields.empty();
        for (; next < words.size(); ++next) {
            const std::string& word = words[next];
            const std::size_t split = word.find('=');
            if (split == std::string::npos || split == 0) {
                error = "api parameters are NAME=VALUE, not '" + word + "'";
                return false;
            }
            // filter= chooses the columns, as other clients read it; the server never sees it.
            if (word.compare(0, split, "filter") == 0) {
                options.fields.clear();
                if (fieldsGiven || !SplitFields(word.substr(split + 1), options.fields)) {
                    error = fieldsGiven ? "filter= and --fields both choose the columns: give one"
                                        : "filter= takes names separated by commas, such as name,state";
                    return false;
                }
                continue;
            }
            options.apiParams.emplace_back(word.substr(0, split), word.substr(split + 1));
        }
    }
    if (next < words.size()) {
        error = "unexpected argument '" + words[next] + "'";
        return false;
    }
    if (options.help || options.version) return true;

    if (options.command == Command::None) {
        error = "no command given";
        return false;
    }
    if (!options.certKeyFile.empty() && options.certFile.empty()) {
        error = "--cert-key needs --cert, the certificate the key belongs to";
        return false;
    }
    if (options.command == Command::Api && options.apiCommand.empty() && options.batchFile.empty()) {
        error = "api needs a command name, such as listVirtualMachines";
        return false;
    }
    if (options.command == Command::Wait && options.jobId.empty()) {
        error = "wait needs the id of a job, such as one that --no-wait printed";
        return false;
    }
    if (options.command == Command::Completion && options.shell.empty()) {
        error = "completion needs the shell: bash or zsh";
        return false;
    }
    if ((pollGiven || timeoutGiven || noWaitGiven) &&
        (!WaitsForJob(options.command) || (noWaitGiven && options.command == Command::Wait))) {
        error = std::string(noWaitGiven ? "--no-wait"
                            : pollGiven ? "--poll"
                                        : "--timeout") +
                " does not apply to " + CommandName(options.command);
        return false;
    }
    if (noWaitGiven && (pollGiven || timeoutGiven)) {
        error = std::string("--no-wait excludes ") + (pollGiven ? "--poll" : "--timeout");
        return false;
    }
    return CheckApplicable(options, error);
}

}  // namespace cscli
