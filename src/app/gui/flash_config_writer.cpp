// Save Config's file text.
#include "app/gui/flash_config_writer.h"

#include "core/text_util.h"

namespace desk {

namespace {

// Builds the configuration file as one string, the cfg section first and the image sections after
// it in row order. Each value passes through item, which escapes it for the reader.
std::string item(const std::string& key, const std::string& value) {
    // A line break would end the value early: the reader takes indented lines as its sequel.
    const std::string escaped =
        korv_utils::replace_all(korv_utils::replace_all(value, "%", "%%"), "\n", "\n\t");
    // The value "50%", a line break and "x" comes out as "50%%", a line break, a tab and "x", so
    // the second line still belongs to the key.
    return key + " = " + escaped + "\n";
}

}  // namespace

std::string flash_config_text(const RunParam& cfg, const std::vector<ImageRow>& rows) {
    std::string text = "[cfg]\n";
    text += "# 0: no erase, 1:programmed section erase, 2: chip erase\n";
    text += item("erase", cfg.erase);
    text +=
        "# skip mode set first para is skip addr, second para is skip len, multi-segment region "
        "with ; separated\n";
    text += item("skip_mode", cfg.skip_mode);
    text += "# 0: not use isp mode, #1: isp mode\n";
    text += item("boot2_isp_mode", cfg.boot2_isp_mode);
    text += item("pre_program", cfg.pre_program);
    text += item("pre_program_args", cfg.pre_program_args);
    text += "\n";
    for (const auto& row : rows) {
        // A row without a name has no section heading to stand under, so it is left out of the
        // file.
        if (row.name.empty()) {
            continue;
        }
        text += "[" + row.name + "]\n";
        text += item("filedir", row.path);
        text += item("address", row.address);
        text += "\n";
    }
    return text;
}

}  // namespace desk
