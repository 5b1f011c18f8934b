// Placeholder until the package sources land.
