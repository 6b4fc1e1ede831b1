#pragma once
#include "gui/imgui_ext.hpp"
