// Settings, the profile editor, the password change, the user details dialog and the auto-delete control.
export {};
