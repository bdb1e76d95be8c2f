// The shared module fcitx5 loads: it exports the engine's factory and nothing else.
#include "ime/fcitx5/tavrin_engine.h"

FCITX_ADDON_FACTORY(tavrin::ime::fcitx5::TavrinEngineFactory);
