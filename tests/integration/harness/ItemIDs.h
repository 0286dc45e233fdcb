/*
 * Fixed identifiers, each different from the others, so that a test can add a library entry and
 * name the same one again in the settings, as the lock-screen tests do with the red and the blue
 * still.
 */
#pragma once

namespace vorlith::integration {

// Library entries the tests write, by what they show.
inline constexpr const char* redID = "5F0C2A47-93B1-4C5E-8E0A-2D7B9C4E1F30";
inline constexpr const char* greenID = "2D8A6F13-C4B7-4E92-9F05-6A1B3C7D8E40";
inline constexpr const char* blueID = "0B6E3D58-14C2-4F7A-9B1D-3E8C0A5F2D61";
inline constexpr const char* videoID = "7A1D4C92-5E3B-4F08-A6C7-1B2E9D0F3A84";
inline constexpr const char* gifID = "3C7E1A94-2B5D-4F60-8A1C-9D2E7F4B6A13";
inline constexpr const char* pageID = "9E4B2C71-6D3A-4B8F-A2E5-0C1D7F3B9A26";
inline constexpr const char* sceneID = "6B3F9D20-7C1E-4A85-B4D2-8E5A0F1C3B77";
inline constexpr const char* playlistID = "E1F2A3B4-C5D6-4E7F-8A9B-0C1D2E3F4A5B";

}  // namespace vorlith::integration
