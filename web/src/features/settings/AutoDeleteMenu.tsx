import { useRef, useState, type CSSProperties } from "react";
import { Notice, cx } from "../../kit";
import { autoDeleteTexts } from "./texts";

const markers = [0, 33.333, 66.667, 100];

/** The slider of automatic deletion: announced only; the choice is neither kept nor sent. */
export function AutoDeleteMenu({ title }: { title: string }) {
  const [value, setValue] = useState(0);
  const [noticeShown, setNoticeShown] = useState(false);
  const armed = useRef(false);

  const release = () => {
    if (!armed.current) return;
    armed.current = false;
    setNoticeShown(true);
  };

  const style = { "--delete-progress": `${(value / 3) * 100}%` } as CSSProperties;
  return (
    <section className="auto-delete-setting" aria-label={title}>
      <div className="auto-delete-setting-heading">
        <strong>{title}</strong>
        <span>{autoDeleteTexts.subtitle}</span>
      </div>
      <div className="auto-delete-setting-control" style={style}>
        <div className="auto-delete-setting-track" aria-hidden="true">
          <span className="auto-delete-setting-fill" />
          {markers.map((left, index) => (
            <span
              key={left}
              className={cx(
                "auto-delete-setting-marker",
                index < value && "is-complete",
                index === value && "is-current",
              )}
              style={{ left: `${left}%` }}
            />
          ))}
        </div>
        <input
          type="range"
          className="auto-delete-setting-slider"
          min={0}
          max={3}
          step={1}
          value={value}
          aria-label={autoDeleteTexts.sliderLabel(title)}
          aria-valuetext={autoDeleteTexts.steps[value]}
          onChange={(event) => {
            const next = Number(event.target.value);
            setValue(next);
            armed.current = next !== 0;
            setNoticeShown(false);
          }}
          onPointerUp={release}
          onKeyUp={release}
          onBlur={release}
        />
      </div>
      <div className="auto-delete-setting-steps" aria-hidden="true">
        {autoDeleteTexts.steps.map((step) => (
          <span key={step}>{step}</span>
        ))}
      </div>
      {noticeShown ? <Notice>{autoDeleteTexts.notice}</Notice> : null}
    </section>
  );
}
