// The composer and the mention picker.
export {};
