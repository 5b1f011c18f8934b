// Placeholder until the engine sources land.
