#pragma once
#include "gui/pictures.hpp"
