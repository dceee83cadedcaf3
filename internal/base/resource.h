#pragma once
// Read-only resources compiled into the program (see cmake/embed.cmake). Each resource is a
// function tn::base::resources::<symbol>() declared by the role that embeds it.

#include <string_view>
