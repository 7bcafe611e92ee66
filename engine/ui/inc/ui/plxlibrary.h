#pragma once
// The PLX_ script library: scripts activate players and movie tracks,
// attach movies, drive movie elements and call events inside movies. Every
// function but PLX_GetMovieIndexFromKey is called on a movie modifier; a
// single-player modifier acts on its attached player whatever index the
// script passes (and on nothing while it has none). Bad indexes do
// nothing; queries answer 0 (PLX_CreateMovieElement -1).
//
// Event calls run on the render thread: their texts (the name and each
// argument, at most 254 characters) are posted with the player.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"

class Modifier;

void PLX_EventCall(Modifier* modifier, const char* name, int32_t i0, int32_t player);
void PLX_EventCall_1Int(Modifier* modifier, const char* name, int32_t i0, int32_t player, int32_t i1);
void PLX_EventCall_2Int(Modifier* modifier, const char* name, int32_t i0, int32_t player, int32_t i1, int32_t i2);
void PLX_EventCall_3Int(Modifier* modifier, const char* name, int32_t i0, int32_t player, int32_t i1, int32_t i2,
                        int32_t i3);
void PLX_EventCall_4Int(Modifier* modifier, const char* name, int32_t i0, int32_t player, int32_t i1, int32_t i2,
                        int32_t i3, int32_t i4);
void PLX_EventCall_1String(Modifier* modifier, const char* name, int32_t i0, int32_t player, const char* s1);
void PLX_EventCall_2String(Modifier* modifier, const char* name, int32_t i0, int32_t player, const char* s1,
                           const char* s2);
void PLX_EventCall_3String(Modifier* modifier, const char* name, int32_t i0, int32_t player, const char* s1,
                           const char* s2, const char* s3);
void PLX_EventCall_4String(Modifier* modifier, const char* name, int32_t i0, int32_t player, const char* s1,
                           const char* s2, const char* s3, const char* s4);
void PLX_EventCall_1Int1String(Modifier* modifier, const char* name, int32_t i0, int32_t player, int32_t i1,
                               const char* s1);
void PLX_EventCall_1WString(Modifier* modifier, const char* name, int32_t i0, int32_t player, const char16_t* w1);
void PLX_EventCall_2WString(Modifier* modifier, const char* name, int32_t i0, int32_t player, const char16_t* w1,
                            const char16_t* w2);
void PLX_EventCall_3WString(Modifier* modifier, const char* name, int32_t i0, int32_t player, const char16_t* w1,
                            const char16_t* w2, const char16_t* w3);
void PLX_EventCall_4WString(Modifier* modifier, const char* name, int32_t i0, int32_t player, const char16_t* w1,
                            const char16_t* w2, const char16_t* w3, const char16_t* w4);
void PLX_EventCall_1Int1WString(Modifier* modifier, const char* name, int32_t i0, int32_t player, int32_t i1,
                                const char16_t* w1);

void PLX_TrackActivate(Modifier* modifier, int32_t player);
void PLX_TrackDeActivate(Modifier* modifier, int32_t player);
int32_t PLX_i32_IsTrackActivated(Modifier* modifier, int32_t player);
int32_t PLX_i32_IsMovieLoaded(Modifier* modifier, int32_t player);
int32_t PLX_GetMovieIndexFromKey(big::Key key);
void PLX_PlayerSetMovie(Modifier* modifier, int32_t player, int32_t movie);
void PLX_ActivatePlayer(Modifier* modifier, int32_t player, int32_t on);
int32_t PLX_IsPlayerActive(Modifier* modifier, int32_t player);

int32_t PLX_CreateMovieElement(Modifier* modifier, int32_t player, const char16_t* path);
void PLX_RemoveMovieElement(Modifier* modifier, int32_t player, int32_t element);
void PLX_MovieElementSetPos(Modifier* modifier, int32_t player, int32_t element, float x, float y);
void PLX_MovieElementSetWorldPos(Modifier* modifier, int32_t player, int32_t element, mth::Vector3 point);
void PLX_MovieElementSetSize(Modifier* modifier, int32_t player, int32_t element, float width, float height);
void PLX_MovieElementSetScale(Modifier* modifier, int32_t player, int32_t element, float x, float y);
void PLX_MovieElementSetRotation(Modifier* modifier, int32_t player, int32_t element, float radians);
void PLX_MovieElementSetText(Modifier* modifier, int32_t player, int32_t element, const char* text);
void PLX_MovieElementSetWText(Modifier* modifier, int32_t player, int32_t element, const char16_t* text);
void PLX_MovieElementGotoFrame(Modifier* modifier, int32_t player, int32_t element, int32_t frame, int32_t play);
void PLX_MovieElementGotoFrameLabel(Modifier* modifier, int32_t player, int32_t element, const char* label,
                                    int32_t play);

// Registers the 34 functions under the modifier kind's owner number.
void PLX_RegisterLibrary(uint32_t kind);
