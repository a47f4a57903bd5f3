// The contact dialogs: look up by number, request, accept, decline.
export {};
