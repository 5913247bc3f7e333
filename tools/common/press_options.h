// SPDX-License-Identifier: MIT
// The key-press options that karven-scan and karven-mask share, so that a
// recording is masked with exactly the presses a scan with the same options
// reports: the rule, the confirmed rule's knobs and the block counts.
#ifndef KARVEN_TOOLS_PRESS_OPTIONS_H
#define KARVEN_TOOLS_PRESS_OPTIONS_H

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_util.h"
#include "karven_rx.h"

namespace karven::common {

// getopt_long values of the shared options, clear of any tool's own.
enum PressOption {
    kRuleOption = 0x1000,
    kThresholdOption,
    kTwistOption,
    kReverseTwistOption,
    kMinToneOption,
    kMinPauseOption,
    kMinBlocksOption,
    kGapBlocksOption,
};

// A tool's own long options followed by the shared ones and the terminator.
inline std::vector<option> with_press_options(std::vector<option> own) {
    static const option shared[] = {
        {"rule", required_argument, nullptr, kRuleOption},
        {"threshold", required_argument, nullptr, kThresholdOption},
        {"twist", required_argument, nullptr, kTwistOption},
        {"reverse-twist", required_argument, nullptr, kReverseTwistOption},
        {"min-tone", required_argument, nullptr, kMinToneOption},
        {"min-pause", required_argument, nullptr, kMinPauseOption},
        {"min-blocks", required_argument, nullptr, kMinBlocksOption},
        {"gap-blocks", required_argument, nullptr, kGapBlocksOption},
    };
    own.insert(own.end(), std::begin(shared), std::end(shared));
    own.push_back({nullptr, 0, nullptr, 0});
    return own;
}

// The options' lines of a --help, with the receiver's defaults.
inline std::string press_help() {
    karven_rx_config c;
    karven_rx_config_init(&c);
    char text[2048];
    std::snprintf(text, sizeof text,
                  "  --rule RULE        confirmed (default): a press counts only when the\n"
                  "                     receiver's own measurements agree with the library's\n"
                  "                     verdicts, so that speech, music and noise rarely dial keys;\n"
                  "                     raw: the library's block verdicts alone, as before\n"
                  "  --min-blocks N     a press is the same key in N blocks running (default %d)\n"
                  "  --gap-blocks N     it ends after N blocks without it (default %d)\n"
                  "  confirmed rule only:\n"
                  "  --threshold DBM0   lowest level of each tone (default %g)\n"
                  "  --twist DB         the high-group tone at most DB louder than the\n"
                  "                     low-group one (default %g)\n"
                  "  --reverse-twist DB the low-group tone at most DB louder than the\n"
                  "                     high-group one (default %g)\n"
                  "  --min-tone MS      shorter tones are not presses (default %g)\n"
                  "  --min-pause MS     shorter breaks are bridged, longer ones separate\n"
                  "                     presses (default %g)\n",
                  c.min_blocks, c.gap_blocks, c.threshold_dbm0, c.twist_db, c.reverse_twist_db, c.min_tone_ms,
                  c.min_pause_ms);
    return text;
}

// A tool's --help text, whose one %s stands for press_help().
inline std::string help_with_press_options(const char* usage) {
    const std::string press = press_help();
    std::string text(std::strlen(usage) + press.size(), '\0');
    text.resize(static_cast<size_t>(std::snprintf(&text[0], text.size() + 1, usage, press.c_str())));
    return text;
}

// Takes the shared options into a receiver's config.
class PressOptions {
public:
    explicit PressOptions(const char* program) : program_(program) {}

    // Takes option c with its argument; false when c is not a shared option.
    bool take(int c, const char* arg, karven_rx_config& config) {
        double d;
        long n;
        switch (c) {
        case kRuleOption:
            if (std::strcmp(arg, "confirmed") == 0) config.rule = KARVEN_RX_RULE_CONFIRMED;
            else if (std::strcmp(arg, "raw") == 0) config.rule = KARVEN_RX_RULE_RAW;
            else usage_error(program_, "--rule: '%s' is not one of confirmed, raw", arg);
            return true;
        case kThresholdOption:
            if (!parse_number(arg, -60, 0, d))
                usage_error(program_, "--threshold: '%s' is not a level in dBm0 from -60 to 0", arg);
            config.threshold_dbm0 = d;
            knob("--threshold");
            return true;
        case kTwistOption:
        case kReverseTwistOption: {
            const char* name = c == kTwistOption ? "--twist" : "--reverse-twist";
            if (!parse_number(arg, 0, 20, d))
                usage_error(program_, "%s: '%s' is not a level difference in dB from 0 to 20", name, arg);
            (c == kTwistOption ? config.twist_db : config.reverse_twist_db) = d;
            knob(name);
            return true;
        }
        case kMinToneOption:
        case kMinPauseOption: {
            const char* name = c == kMinToneOption ? "--min-tone" : "--min-pause";
            if (!parse_number(arg, 0, 500, d))
                usage_error(program_, "%s: '%s' is not a duration in ms from 0 to 500", name, arg);
            (c == kMinToneOption ? config.min_tone_ms : config.min_pause_ms) = d;
            knob(name);
            return true;
        }
        case kMinBlocksOption:
        case kGapBlocksOption:
            if (!parse_int(arg, 1, 1000, n))
                usage_error(program_, "%s: '%s' is not a block count from 1 to 1000",
                            c == kMinBlocksOption ? "--min-blocks" : "--gap-blocks", arg);
            (c == kMinBlocksOption ? config.min_blocks : config.gap_blocks) = static_cast<int>(n);
            return true;
        default:
            return false;
        }
    }

    // Once every option is taken: the knobs apply to the confirmed rule only.
    void check(const karven_rx_config& config) const {
        if (knob_ && config.rule == KARVEN_RX_RULE_RAW) usage_error(program_, "%s applies only to --rule confirmed", knob_);
    }

private:
    void knob(const char* name) {
        if (!knob_) knob_ = name;
    }
    const char* program_;
    const char* knob_ = nullptr;  // the first confirmed-rule option given
};

}  // namespace karven::common

#endif  // KARVEN_TOOLS_PRESS_OPTIONS_H
