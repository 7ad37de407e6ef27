#pragma once

#include <string>

// The range of a number setting, by its path in the configuration document
// ("data_output.ftp.timeout"), as a refusal says it ("10 to 3600"), or the bound of a text
// setting ("at most 8 characters, ..."); empty for a path whose values have no plain range. The settings store a value outside it as their default or keep
// the previous one, so a refusal that names the range tells the client what to send.
std::string settingRange(const std::string& path);
