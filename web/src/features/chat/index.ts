// The chat pane: header, message list and its scrolling, bubbles and the message menu, message actions, times and avatars.
export {};
