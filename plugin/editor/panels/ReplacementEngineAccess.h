#pragma once

class KestrovaVultPlugin;
class StemProcessor;

// The replacement engine a stem processor runs, or null when it has none.
KestrovaVultPlugin* replacementEngineOf(StemProcessor* stem);
