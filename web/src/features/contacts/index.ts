// The contact dialogs: look up by number, request, accept, decline.
export {
  AddContactDialog,
  pageContactService,
  type AddContactDialogProps,
  type ContactService,
} from "./AddContactDialog";
export {
  ContactLookup,
  classifyNumber,
  lookupDelayMs,
  numberFieldText,
  type ContactLookupDeps,
  type LookupState,
} from "./contactLookup";
export { contactTexts } from "./texts";
