import { createContext, useContext } from "react";

export interface FieldContextValue {
  id: string;
  descriptionId?: string;
  invalid: boolean;
}

export const FieldContext = createContext<FieldContextValue | null>(null);

/** When true, every kit control below it is disabled (a busy dialog provides it). */
export const FormDisabledContext = createContext(false);

/** How many dialogs enclose this point of the tree. */
export const DialogDepthContext = createContext(0);

export const useFormDisabled = () => useContext(FormDisabledContext);
export const useFieldContext = () => useContext(FieldContext);
export const useDialogDepth = () => useContext(DialogDepthContext);
