// A view's state kept by a reducer, readable as it stands now as well as as it
// was rendered: a handler that resumes after an await or runs from a timer
// decides on the state of this moment, not on the one its render closed over
// (two presses within one frame, an answer that comes after the user moved on).
import { useState } from "react";

export type ReducerNow<S, A> = {
  /** The state as rendered. */
  state: S;
  /** Applies an action at once; the view renders it next. */
  dispatch: (action: A) => void;
  /** The state as of now, every dispatch so far applied. */
  now: () => S;
};

/** `reducer` must be pure and stable (a module's function): it runs outside render. */
export function useReducerNow<S, A>(reducer: (state: S, action: A) => S, init: () => S): ReducerNow<S, A> {
  const [state, setState] = useState(init);
  const [api] = useState(() => {
    let current = state;
    return {
      dispatch: (action: A) => {
        current = reducer(current, action);
        setState(current);
      },
      now: () => current,
    };
  });
  return { state, dispatch: api.dispatch, now: api.now };
}
