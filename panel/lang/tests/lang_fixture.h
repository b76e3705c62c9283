// A fresh application and system root per test; the system's locale and the program's folder are the
// test's own, and the language is forgotten afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Lang.h"
#include "LangSystem.h"
#include "sysroot.h"
#include "vcl/vcltest.h"

class LangTest : public ::testing::Test {
 protected:
  static constexpr const char* kProgramFolder = "C:\\Program Files\\Korvanta Pellavon\\";

  void SetUp() override {
    Application->Initialize();
    kvlang::SetLocaleProvider([this] { return locale_; });
    kvlang::SetProgramFolderProvider([] { return String(kProgramFolder); });
  }

  void TearDown() override {
    UnloadLanguage();
    kvlang::SetLocaleProvider(nullptr);
    kvlang::SetProgramFolderProvider(nullptr);
    kvvcl::test::ResetApplication();
  }

  std::filesystem::path LangFolder() const { return root_.path() / "drive_c" / "Program Files" / "Korvanta Pellavon" / "Lang"; }

  // Writes Lang\<fileName> beside the program, byte for byte.
  void WriteLanguageFile(const std::string& fileName, const std::string& content) {
    std::filesystem::create_directories(LangFolder());
    std::ofstream out(LangFolder() / fileName, std::ios::binary | std::ios::trunc);
    out << content;
  }

  // Writes GER.lng with the given lines of section VEXPANEL and loads it as a German system would.
  void LoadGerman(const std::string& entries) {
    WriteLanguageFile("GER.lng", "[VEXPANEL]\r\n" + entries);
    locale_ = 0x0407;
    LoadLanguage();
  }

  kvplat::ScopedSystemRoot root_;
  LCID locale_ = 0x0409;
};
