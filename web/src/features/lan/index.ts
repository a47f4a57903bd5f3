// Direct transfer between the user's own devices on the local network: the engine and its panel.
export {};
