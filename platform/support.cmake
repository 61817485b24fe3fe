# Platform services for the support area: target_sources(platform PRIVATE ...) here.
