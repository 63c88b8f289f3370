// A form whose submission calls a function with the form's data: while what
// the function returns is pending, the submit buttons inside say so (Button,
// IconButton read it through useFormStatus).
import {
  createContext,
  useContext,
  useRef,
  useState,
  type SubmitEvent as FormSubmitEvent,
  type FormHTMLAttributes,
} from "react";

export type FormStatus = { pending: boolean; data: FormData | null };

const idle: FormStatus = { pending: false, data: null };
const FormStatusContext = createContext<FormStatus>(idle);

/** The pending submission of the Form around the caller; idle outside one. */
export function useFormStatus(): FormStatus {
  return useContext(FormStatusContext);
}

export type FormProps = Omit<FormHTMLAttributes<HTMLFormElement>, "action"> & {
  /** Called with the submitted data (the pressed button's name and value included). */
  action: (data: FormData) => unknown;
};

export function Form({ action, onSubmit, children, ...rest }: FormProps) {
  const [status, setStatus] = useState(idle);
  // Only the latest submission's end makes the form idle again.
  const latest = useRef(0);
  const submit = (e: FormSubmitEvent<HTMLFormElement>) => {
    onSubmit?.(e);
    if (e.defaultPrevented) return;
    e.preventDefault();
    const submitter = (e.nativeEvent as globalThis.SubmitEvent).submitter;
    const data = new FormData(e.currentTarget, submitter);
    const run = ++latest.current;
    setStatus({ pending: true, data });
    void Promise.resolve()
      .then(() => action(data))
      .finally(() => {
        if (run === latest.current) setStatus(idle);
      });
  };
  return (
    <form {...rest} onSubmit={submit}>
      <FormStatusContext.Provider value={status}>{children}</FormStatusContext.Provider>
    </form>
  );
}
