// The group dialogs: create, rename, members, owner transfer, remove, leave, dissolve.
export {};
